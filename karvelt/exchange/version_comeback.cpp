#include "karvelt/exchange/version_comeback.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include "karvelt/crypto/aes_layout.h"
#include "karvelt/integrity/version_check.h"
#include "karvelt/publish/insert_data.h"
#include "karvelt/publish/item_integrity.h"
#include "karvelt/store/data_store.h"
#include "karvelt/store/database_cell.h"
#include "karvelt/store/database_connection.h"
#include "karvelt/store/item_digest.h"
#include "karvelt/store/item_version.h"
#include "karvelt/util/file_sink.h"
#include "karvelt/util/files.h"

namespace karvelt::exchange {
namespace {

// One earlier version the copy may still prove to be.
struct Candidate {
  store::ItemVersion version;
  std::unique_ptr<integrity::VersionCheck> check;
};

// The earlier versions of exactly `size` bytes, newest first; each counter start once.
std::vector<Candidate> candidates(const store::OwnedVersion& item, std::uint64_t size) {
  store::Connection db = store::open_node_database();
  std::vector<store::ItemVersion> versions = store::get_item_versions(db, item.id);
  std::reverse(versions.begin(), versions.end());
  std::vector<Candidate> found;
  for (store::ItemVersion& version : versions) {
    const std::optional<std::int64_t> length = version.recorded_length();
    const bool seen = std::any_of(found.begin(), found.end(),
                                  [&](const Candidate& c) { return c.version.iv == version.iv; });
    if (version.iv == item.iv || seen || !length || static_cast<std::uint64_t>(*length) != size) {
      continue;
    }
    auto check = std::make_unique<integrity::VersionCheck>(store::as_owned_version(item, version));
    found.push_back({std::move(version), std::move(check)});
  }
  return found;
}

// Streams `copy` to `sink` while it may still be one of `live`; the newest it proved to be, or
// nullopt. A version whose check fails drops out; the copy is read no further once none is left.
std::optional<store::ItemVersion> take_copy(std::vector<Candidate>& live, util::ByteSource& copy,
                                            util::ByteSink& sink, std::uint64_t size) {
  const auto refuted = [](Candidate& candidate, const auto& step) {
    try {
      step(*candidate.check);
      return false;
    } catch (const integrity::IntegrityError&) {
      return true;
    }
  };
  std::uint64_t taken = 0;
  for (std::span<const std::uint8_t> piece; !live.empty() && !(piece = copy.next()).empty();) {
    if (piece.size() > size - taken) return std::nullopt;
    std::erase_if(live, [&](Candidate& candidate) {
      return refuted(candidate, [&](integrity::VersionCheck& check) { check.update_copy(piece); });
    });
    sink.append(piece);
    taken += piece.size();
  }
  for (Candidate& candidate : live) {
    if (!refuted(candidate, [](integrity::VersionCheck& check) { check.finish(); })) {
      return candidate.version;
    }
  }
  return std::nullopt;
}

// Makes `version`'s item file the current version of `item` under the next number, in one
// transaction. Returns that number.
std::int64_t record_comeback(const store::OwnedVersion& item, const store::ItemVersion& version) {
  store::Connection db = store::open_node_database();
  store::WriteTransaction transaction(db);
  store::keep_current_version(db, item.id);
  db.execute("UPDATE data_owned SET iv = ?, data_version = data_version + 1 WHERE id = ?",
             {version.iv, item.id});
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  store::record_current_version(
      db, item.id, std::chrono::duration_cast<std::chrono::seconds>(now).count(),
      version.source_size.value_or(*version.recorded_length() - crypto::s_random_aes_bytes));
  const std::optional<store::Row> row =
      db.execute("SELECT data_version FROM data_owned WHERE id = ?", {item.id}).next();
  const std::int64_t number = store::integer_of(row->front()).value_or(0);
  transaction.commit();
  return number;
}

}  // namespace

std::optional<Comeback> restore_earlier_version(std::string_view name, util::ByteSource& copy,
                                                std::uint64_t size) {
  if (store::unsafe_item_name(name) || !store::get_owned_version(name)) return std::nullopt;
  publish::finish_interrupted_insertion(name);
  const std::filesystem::path folder = store::data_store_folder();
  util::create_owner_only_directories(folder);
  const store::ItemFiles files(folder, name);
  const util::FileDescriptor lock = util::lock_exclusive(files.lock_file());
  // Read again under the lock: a publication may have made a new version meanwhile.
  const std::optional<store::OwnedVersion> item = store::get_owned_version(name);
  if (!item) return std::nullopt;
  // The current version is still there: nothing is lost, and nothing goes back.
  if (publish::check_item_file(*item, true).state == publish::ItemFileState::kIntact) {
    return std::nullopt;
  }
  std::vector<Candidate> live = candidates(*item, size);
  if (live.empty()) return std::nullopt;
  std::optional<store::ItemVersion> proved;
  std::int64_t number = 0;
  util::FileSink sink = util::FileSink::replacing(
      files.item_file(), util::temporary_sibling(files.item_file()),
      [&] { number = record_comeback(*item, *proved); }, {.owner_only = true});
  proved = take_copy(live, copy, sink, size);
  if (!proved) return std::nullopt;
  sink.finish();
  return Comeback{proved->number, number};
}

}  // namespace karvelt::exchange
