/*
 * Defines unpack_folder_package so that every call throws ArchiveError without touching its
 * arguments.
 */
#include "publish/folder_unpack_internal.h"
#include "util/error.h"
namespace karvelt::publish::internal {
UnpackReport unpack_folder_package(util::ByteSource&, const std::filesystem::path&, bool, const std::function<void()>&) { throw ArchiveError("stub"); }
}
