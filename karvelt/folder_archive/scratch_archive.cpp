#include <algorithm>
#include <cerrno>
#include <random>
#include <system_error>
#include <utility>

#include "karvelt/folder_archive/scratch_archive_internal.h"
#include "karvelt/util/files.h"
#include "karvelt/util/hex_internal.h"
#include "karvelt/util/untrusted_file_internal.h"
#include "karvelt/util/utf8.h"

namespace karvelt::folder_archive::internal {
namespace {

constexpr std::size_t kTokenBytes = 16;
// A marker holds one token; more than this is not a marker a packer wrote.
constexpr std::size_t kMarkerReadLimit = 256;

constexpr std::string_view kMarkerSuffix = ".packing";
constexpr std::string_view kArchiveSuffix = ".tar.gz";

std::filesystem::path marker_of(const std::filesystem::path& archive) {
  std::string name = ".";
  name += util::path_to_utf8(archive.filename());
  name += kMarkerSuffix;
  return archive.parent_path() / util::path_from_utf8(name);
}

// The archive name a marker name marks, or nullopt for any other name.
std::optional<std::string> archive_marked_by(std::string_view name) {
  if (name.size() <= 1 + kArchiveSuffix.size() + kMarkerSuffix.size() || !name.starts_with('.') ||
      !name.ends_with(kMarkerSuffix)) {
    return std::nullopt;
  }
  name.remove_prefix(1);
  name.remove_suffix(kMarkerSuffix.size());
  if (!name.ends_with(kArchiveSuffix)) return std::nullopt;
  return std::string(name);
}

bool exists_here(const std::filesystem::path& file) {
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::symlink_status(file, ignored));
}

// The token only has to tell one packer's archive from any other file; it guards
// against accidents, not against someone who can write the folder anyway.
std::string fresh_token() {
  std::random_device source;
  Bytes bytes(kTokenBytes);
  for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(source());
  return util::to_hex(bytes);
}

bool is_token(std::string_view text) { return text.size() == 2 * kTokenBytes; }

// A fresh marker holding `token`, locked before it gets its name, so that no other
// process can ever see it unlocked, or without its token, while its packer runs.
std::optional<util::FileDescriptor> place_locked_marker(const std::filesystem::path& marker,
                                                        std::string_view token) {
  const std::filesystem::path temporary = util::temporary_sibling(marker);
  util::FileDescriptor fd = util::create_owner_only(temporary);
  try {
    util::lock_new_file(fd);
    util::write_all(fd, token, temporary);
    if (util::rename_no_replace(temporary, marker)) return fd;
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw;
  }
  std::error_code ignored;
  std::filesystem::remove(temporary, ignored);
  return std::nullopt;
}

// The lock of an existing marker whose packer no longer runs, open for reading and
// writing; nullopt while it runs, or when the marker went away meanwhile.
std::optional<util::FileDescriptor> take_over_marker(const std::filesystem::path& marker) {
  // The packer may remove the marker between the open and the lock: try_lock_exclusive checks.
  return util::try_lock_exclusive(marker);
}

bool name_taken(const std::filesystem::path& file) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::symlink_status(file, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    throw std::filesystem::filesystem_error("cannot inspect", file, ec);
  }
  return std::filesystem::exists(status);
}

// Whether `archive` is the one the killed packer whose marker held `left` made.
bool made_by(const std::filesystem::path& archive, std::string_view left) {
  if (!is_token(left)) return false;
  const std::optional<std::string> mark = util::user_attribute(archive, kPackingAttribute);
  return mark && *mark == left;
}

}  // namespace

std::optional<ScratchArchiveClaim> ScratchArchiveClaim::take(const std::filesystem::path& archive) {
  const std::filesystem::path marker = marker_of(archive);
  std::string token = fresh_token();
  if (std::optional<util::FileDescriptor> fresh = place_locked_marker(marker, token)) {
    ScratchArchiveClaim claim(archive, marker, std::move(*fresh), std::move(token));
    if (!name_taken(archive)) return claim;
    claim.archive_.clear();  // somebody's own file: the claim goes, the file stays
    return std::nullopt;
  }
  std::optional<util::FileDescriptor> abandoned = take_over_marker(marker);
  if (!abandoned) return std::nullopt;
  if (name_taken(archive)) {
    if (!made_by(archive, util::read_prefix(*abandoned, kMarkerReadLimit, marker))) {
      return std::nullopt;  // not the killed packer's archive: nothing is removed
    }
    std::filesystem::remove(archive);  // what the killed packer wrote, whole or not
  }
  util::replace_content(*abandoned, token, marker);
  return ScratchArchiveClaim(archive, marker, std::move(*abandoned), std::move(token));
}

ScratchArchiveClaim::ScratchArchiveClaim(std::filesystem::path archive,
                                         std::filesystem::path marker, util::FileDescriptor lock,
                                         std::string token)
    : archive_(std::move(archive)),
      marker_(std::move(marker)),
      lock_(std::move(lock)),
      token_(std::move(token)) {
  // What killed packers left under temporary names (holding the lock, this claim is
  // the only packer of the name now).
  util::remove_stale_temporaries(archive_);
  util::remove_stale_temporaries(marker_);
}

std::optional<util::FileSink> ScratchArchiveClaim::create_archive() {
  // Marked before it has its name, so that the archive is never seen without its
  // token; a kill before the rename leaves only a temporary.
  const std::filesystem::path temporary = util::temporary_sibling(archive_);
  util::FileDescriptor fd = util::create_owner_only(temporary);
  bool placed = false;
  try {
    // A file system without extended attributes leaves the archive unmarked: it is
    // written all the same, but what a kill leaves of it is never taken over.
    util::set_user_attribute(fd, temporary, kPackingAttribute, token_);
    placed = util::rename_no_replace(temporary, archive_);
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw;
  }
  if (!placed) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    archive_.clear();  // somebody else's file now holds the name: the claim leaves it alone
    return std::nullopt;
  }
  return util::FileSink::exclusive(archive_, std::move(fd));
}

ScratchArchiveClaim::~ScratchArchiveClaim() {
  if (!lock_.valid()) return;  // moved from
  // A destructor must not throw; what stays behind is taken over by the next packer.
  std::error_code ignored;
  if (!archive_.empty()) std::filesystem::remove(archive_, ignored);
  std::filesystem::remove(marker_, ignored);
}

void visit_abandoned_packings(const std::filesystem::path& folder,
                              const std::function<void(const std::string& name)>& left) {
  std::vector<std::string> names;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    names.push_back(util::path_to_utf8(it->path().filename()));
  }
  if (error) return;
  std::sort(names.begin(), names.end());
  const auto listed = [&names](const std::string& name) {
    return std::binary_search(names.begin(), names.end(), name);
  };
  for (const std::string& name : names) {
    if (const std::optional<std::string> archive = archive_marked_by(name)) {
      // Held only while its files are named: a packer of the name waits for nothing, it refuses.
      const std::optional<util::FileDescriptor> lock =
          take_over_marker(folder / util::path_from_utf8(name));
      if (!lock) continue;
      if (exists_here(folder / util::path_from_utf8(*archive))) left(*archive);
      left(name);
    } else if (name.ends_with(kArchiveSuffix) && !listed("." + name + std::string(kMarkerSuffix))) {
      // A packer places its marker before its archive and removes it after: an archive listed
      // without one has no packer. It is looked at again, as a new packer's marker comes first.
      if (!exists_here(marker_of(folder / util::path_from_utf8(name)))) left(name);
    }
  }
  for (const std::string& name : util::stale_temporaries_in(folder)) left(name);
}

void remove_abandoned_packings(const std::filesystem::path& folder) {
  visit_abandoned_packings(folder, [&folder](const std::string& name) {
    std::error_code ignored;  // what stays is removed by a later publication
    std::filesystem::remove(folder / util::path_from_utf8(name), ignored);
  });
}

}  // namespace karvelt::folder_archive::internal
