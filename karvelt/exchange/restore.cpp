#include "karvelt/exchange/restore.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "karvelt/integrity/version_check.h"
#include "karvelt/publish/insert_data.h"
#include "karvelt/publish/item_integrity.h"
#include "karvelt/store/data_store.h"
#include "karvelt/store/item_digest.h"
#include "karvelt/util/file_sink.h"
#include "karvelt/util/utf8.h"
#include "karvelt/util/whole_number.h"

namespace karvelt::exchange {
namespace {

namespace fs = std::filesystem;

// Streams `copy` to `sink` while it can still be the recorded file; true when it was. Each piece
// is copied for the check, whose hashes run on helper threads a few pieces behind the writes; a
// bad piece of a version with a tree stops the copy where it is read.
bool take_copy(const store::OwnedVersion& version, util::ByteSource& copy, util::ByteSink& sink) {
  integrity::VersionCheck check(version);
  const auto length = static_cast<std::uint64_t>(*check.length());
  std::uint64_t taken = 0;
  try {
    for (std::span<const std::uint8_t> piece; !(piece = copy.next()).empty();) {
      if (piece.size() > length - taken) return false;
      check.update_copy(piece);
      sink.append(piece);
      taken += piece.size();
    }
    check.finish();
  } catch (const integrity::IntegrityError&) {
    return false;
  }
  return true;
}

}  // namespace

RestoreResult restore_item_file(std::string_view name, util::ByteSource& copy) {
  if (store::unsafe_item_name(name) || !store::get_owned_version(name)) {
    return RestoreResult::kUnknownItem;
  }
  publish::finish_interrupted_insertion(name);
  const fs::path folder = store::data_store_folder();
  util::create_owner_only_directories(folder);
  // A killed restore's temporary belongs to no publication; whichever restore comes next removes
  // it, since the restore of that very item may never come (its file was published again).
  for (const std::string& stale : util::stale_temporaries_in(folder)) {
    fs::remove(folder / util::path_from_utf8(stale));
  }
  const store::ItemFiles files(folder, name);
  const util::FileDescriptor lock = util::lock_exclusive(files.lock_file());
  // Read again under the lock: a publication may have made a new version meanwhile.
  const std::optional<store::OwnedVersion> version = store::get_owned_version(name);
  if (!version) return RestoreResult::kUnknownItem;
  if (!version->recorded_length()) return RestoreResult::kNoDigest;
  if (publish::check_item_file(*version, true).state == publish::ItemFileState::kIntact) {
    return RestoreResult::kAlreadyGood;
  }
  util::FileSink sink = util::FileSink::replacing(
      files.item_file(), util::temporary_sibling(files.item_file()), {}, {.owner_only = true});
  if (!take_copy(*version, copy, sink)) return RestoreResult::kWrongCopy;
  sink.finish();
  // The pieces a restore by pieces kept are of no use once the whole file is back.
  std::error_code missing;
  fs::remove(files.partial_file(), missing);
  return RestoreResult::kRestored;
}

std::vector<std::string> interrupted_restores() {
  std::vector<std::string> found;
  for (const std::string& stale : util::stale_temporaries_in(store::data_store_folder())) {
    found.push_back(std::string(store::kDataFolderName) + "/" + std::string(store::kOwnFolderName) +
                    "/" + stale);
  }
  return found;
}

std::vector<fs::path> restore_candidates(const fs::path& from, std::string_view name) {
  std::vector<fs::path> found;
  if (store::unsafe_item_name(name)) return found;
  const fs::path file_name = util::path_from_utf8(std::string(name) + ".aes");
  std::error_code error;
  if (fs::exists(from / file_name, error)) found.push_back(from / file_name);
  std::vector<std::pair<std::int64_t, fs::path>> numbered;
  for (fs::directory_iterator it(from / "data", error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    const std::optional<std::int64_t> n =
        util::parse_whole_number(util::path_to_utf8(it->path().filename()));
    std::error_code missing;
    if (n && *n > 0 && fs::exists(it->path() / file_name, missing)) {
      numbered.emplace_back(*n, it->path() / file_name);
    }
  }
  std::sort(numbered.begin(), numbered.end());
  for (auto& [n, path] : numbered) found.push_back(std::move(path));
  return found;
}

}  // namespace karvelt::exchange
