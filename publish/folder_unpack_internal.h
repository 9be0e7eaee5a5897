// STUB until the unpack branch lands
#ifndef KARVELT_PUBLISH_FOLDER_UNPACK_INTERNAL_H_
#define KARVELT_PUBLISH_FOLDER_UNPACK_INTERNAL_H_
#include <filesystem>
#include <functional>
#include <string>
#include <vector>
#include "util/byte_source.h"
namespace karvelt::publish::internal {
struct UnpackReport { std::vector<std::string> skipped; };
// Left out, `before_moves` is an empty std::function. Calling an empty one throws
// std::bad_function_call, so an implementation has to test it before the call.
UnpackReport unpack_folder_package(util::ByteSource& archive, const std::filesystem::path& dir,
                                   bool force, const std::function<void()>& before_moves = {});
}
#endif
