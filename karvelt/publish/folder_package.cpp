#include "karvelt/publish/folder_package.h"

#include <re2/re2.h>

#include <algorithm>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "karvelt/folder_archive/scratch_archive_internal.h"
#include "karvelt/folder_archive/tar_writer_internal.h"
#include "karvelt/publish/insert_data.h"
#include "karvelt/publish/item_store_internal.h"
#include "karvelt/store/data_store.h"
#include "karvelt/store/database_query_keys.h"
#include "karvelt/util/console.h"
#include "karvelt/util/error.h"
#include "karvelt/util/file_sink.h"
#include "karvelt/util/files.h"
#include "karvelt/util/gzip_sink_internal.h"
#include "karvelt/util/utf8.h"

namespace karvelt::publish {
namespace {

constexpr int kBestCompression = 9;

std::string join(const std::string& folder, const std::string& name) {
  return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

// The archive member name of a walked path: relative, with "/" between folders. A path from the
// root loses its leading "/", and on Windows its drive ("C:") too, its backslashes becoming "/".
std::string member_name(std::string path) {
  if (util::kWindowsPaths) {
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.size() >= 2 && path[1] == ':') path.erase(0, 2);
  }
  const std::size_t start = path.find_first_not_of('/');
  return start == std::string::npos ? std::string() : path.substr(start);
}

// The expression is compiled once; a refused one fails only when a file is tested, so a folder
// without files never reports it.
class PathFilter {
 public:
  explicit PathFilter(std::string_view pattern) : re_(pattern, RE2::Quiet) {}
  bool selects(const std::string& path) const {
    if (!re_.ok()) {
      throw RegexError("invalid regular expression \"" + re_.pattern() + "\": " + re_.error());
    }
    return RE2::PartialMatch(path, re_);
  }

 private:
  RE2 re_;
};

struct Packer {
  const std::filesystem::path& base;
  const PathFilter& filter;
  folder_archive::internal::TarWriter& tar;
  bool silent;
  const EntryCallback& entries;
  std::filesystem::path marker;  // the packer's own mark beside the archive (absolute): never a
                                 // member, even when the node folder itself is packed

  // The entries of `walked` that are not folders first, then its subfolders depth first, each
  // in listing order. A symbolic link to a folder is stored as the link it is and never entered.
  // A subfolder that lists as empty gets an entry of its own where the walk enters it, so that
  // it comes back when the package is unpacked; other folders get none, which keeps the bytes of
  // packages made before such entries existed. True when `walked` listed without a failure and
  // held nothing; a folder that cannot be listed is passed over, as a walk does.
  bool walk(const std::string& walked) {
    std::vector<std::string> subfolders;
    bool empty = true;
    std::error_code ec;
    std::filesystem::directory_iterator it(base / util::path_from_utf8(walked), ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
      if (it->path().filename() == marker.filename() &&
          std::filesystem::absolute(it->path()).lexically_normal() == marker) {
        continue;
      }
      empty = false;
      const std::string path = join(walked, util::path_to_utf8(it->path().filename()));
      std::error_code type_ec;
      if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) {
        subfolders.push_back(path);
      } else {
        add_if_selected(path);
      }
    }
    for (const auto& folder : subfolders) {
      if (walk(folder)) add_if_selected(folder);
    }
    return !ec && empty;
  }

  void add_if_selected(const std::string& path) {
    if (!filter.selects(path)) {
      if (!silent) util::print_line("# SKIP: " + path);
      return;
    }
    if (!silent) util::print_line("# ADD: " + path);
    const std::uint64_t size = tar.add(base / util::path_from_utf8(path), member_name(path));
    if (entries) entries(path, size);
  }
};

// Writes the archive; a failure removes it (the file sink is dropped unfinished).
void pack(const std::filesystem::path& base, const std::string& folder_to_add,
          const PathFilter& filter, std::string_view data_name, bool silent,
          const EntryCallback& entries, const std::filesystem::path& marker, util::FileSink& file) {
  util::GzipSink gzip(file,
                      util::GzipHeader{util::gzip_time_now(),
                                       util::utf8_to_latin1(std::string(data_name) + ".tar")},
                      kBestCompression);
  folder_archive::internal::TarWriter tar(gzip, file.identity());
  Packer{base, filter, tar, silent, entries, marker.lexically_normal()}.walk(folder_to_add);
  tar.close();
  gzip.finish();
}

}  // namespace

cwd::cwd(const std::filesystem::path& path) : previous_(std::filesystem::current_path()) {
  std::filesystem::current_path(path);
}

cwd::~cwd() {
  std::error_code ignored;  // the directory of entry may be gone; nothing can be done then
  std::filesystem::current_path(previous_, ignored);
}

PublishResult publish_folder(std::string_view data_name, std::string_view base_folder,
                             std::string_view folder_to_add, std::string_view regex, bool silent,
                             const ProgressCallback& progress, const EntryCallback& entries) {
  if (!silent) util::print_line("Insert folder: " + std::string(folder_to_add));
  const std::filesystem::path base = util::path_from_utf8(util::with_slashes(base_folder));
  if (!std::filesystem::is_directory(base)) {
    throw std::filesystem::filesystem_error(
        "cannot enter base folder", base,
        std::make_error_code(std::filesystem::exists(base) ? std::errc::not_a_directory
                                                           : std::errc::no_such_file_or_directory));
  }
  for (const auto refused : {store::invalid_item_name, store::reserved_item_name}) {
    if (const auto why = refused(data_name)) {
      internal::print_refused_item_name(data_name, *why);
      return PublishResult::kRefused;
    }
  }
  const std::string archive_name = std::string(data_name) + ".tar.gz";
  // Built in the node's own scratch folder, never beside the source: a read-only source
  // publishes, and nothing a failure or a kill leaves is in the user's folders.
  const std::filesystem::path scratch = std::filesystem::absolute(store::packing_folder());
  util::create_owner_only_directories(scratch);
  folder_archive::internal::remove_abandoned_packings(scratch);
  const std::filesystem::path archive = scratch / util::path_from_utf8(archive_name);
  // The claim removes the archive when the publication is over, however it ended; a killed
  // packer's archive is taken over by the next one instead of blocking the name for good.
  std::optional<folder_archive::internal::ScratchArchiveClaim> claim =
      folder_archive::internal::ScratchArchiveClaim::take(archive);
  std::optional<util::FileSink> file =
      claim ? claim->create_archive() : std::optional<util::FileSink>();
  if (!file) {
    util::print_line("#Error: will not overwrite existing file " + util::path_to_utf8(archive));
    return PublishResult::kRefused;
  }
  const PathFilter filter(regex);
  pack(base, std::string(folder_to_add), filter, data_name, silent, entries, claim->marker(),
       *file);

  const auto keys = store::get_rsa_hex_keys();
  return publish_our_data(data_name, util::generic_path_to_utf8(scratch), archive_name,
                          keys ? std::optional(keys->pubkey) : std::nullopt, 0, true, progress);
}

std::vector<std::string> interrupted_packings() {
  std::vector<std::string> left;
  folder_archive::internal::visit_abandoned_packings(
      store::packing_folder(), [&left](const std::string& name) {
        left.push_back(std::string(store::kPackingFolderName) + "/" + name);
      });
  return left;
}

void insert_folder(std::string_view data_name, std::string_view base_folder,
                   std::string_view folder_to_add, std::string_view regex, bool silent) {
  publish_folder(data_name, base_folder, folder_to_add, regex, silent);
}

}  // namespace karvelt::publish
