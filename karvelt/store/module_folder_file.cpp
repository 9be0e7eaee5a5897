#include <system_error>
#include <variant>

#include "karvelt/store/locator.h"
#include "karvelt/store/module_folder_file_internal.h"
#include "karvelt/util/beneath_internal.h"
#include "karvelt/util/file_error_internal.h"
#include "karvelt/util/utf8.h"

namespace karvelt::store {

namespace fs = std::filesystem;

namespace {

// `file` opened one name at a time from the module directory when it lies beneath it; nullopt
// for a file elsewhere. An invalid descriptor when a folder on the way or the file itself is
// missing, a symbolic link or not what it should be.
std::optional<util::FileDescriptor> open_beneath_module_folder(const fs::path& file,
                                                               std::string_view what) {
  const fs::path module = util::path_from_utf8(module_path());
  const fs::path relative = file.lexically_relative(module);
  if (relative.empty() || *relative.begin() == "..") return std::nullopt;
  try {
    util::FileDescriptor folder = util::open_folder(module);
    const fs::path name = relative.filename();
    for (const fs::path& step : relative.parent_path()) {
      folder = util::open_child_folder(folder, util::path_to_utf8(step));
    }
    return util::open_regular_entry(folder, util::path_to_utf8(name))
        .value_or(util::FileDescriptor());
  } catch (const fs::filesystem_error& e) {
    if (e.code() == std::errc::no_such_file_or_directory ||
        e.code() == std::errc::too_many_symbolic_link_levels ||
        e.code() == std::errc::not_a_directory) {
      return util::FileDescriptor();
    }
    util::throw_file_error(what, file, e.code().value());
  }
}

}  // namespace

std::optional<util::OpenedFile> open_module_file(const fs::path& file, std::string_view what) {
  if (module_folder_is_foreign()) {
    if (std::optional<util::FileDescriptor> beneath = open_beneath_module_folder(file, what)) {
      if (!beneath->valid()) return std::nullopt;
      const std::optional<std::uint64_t> size = util::regular_file_size(*beneath, file, what);
      if (!size) return std::nullopt;
      return util::OpenedFile{std::move(*beneath), *size};
    }
  }
  std::variant<util::OpenedFile, util::Refusal> opened =
      util::open_untrusted_file(file, util::FinalLink::kRefuse, what);
  if (auto* found = std::get_if<util::OpenedFile>(&opened)) return std::move(*found);
  return std::nullopt;
}

}  // namespace karvelt::store
