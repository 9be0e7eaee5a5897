#include "cli/status_json.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

#include "store/data_store.h"
#include "store/database_connection.h"
#include "store/database_query_data.h"
#include "store/database_query_listings.h"
#include "store/database_query_storage.h"

namespace karvelt::cli {
namespace {

// A database cell as JSON: NULL as null, numbers and texts as they are.
nlohmann::json cell(const store::Value& value) {
  if (const auto* number = std::get_if<std::int64_t>(&value)) return *number;
  if (const auto* real = std::get_if<double>(&value)) return *real;
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  return nullptr;
}

std::int64_t integer(const store::Value& value) {
  if (const auto* number = std::get_if<std::int64_t>(&value)) return *number;
  return 0;
}

const char* node_class(std::int64_t tries, std::int64_t fails) {
  if (tries == 0) return "never_connected";
  return tries > fails ? "good" : "new_or_bad";
}

}  // namespace

nlohmann::json known_nodes_json() {
  nlohmann::json nodes = {{"good", nlohmann::json::array()},
                          {"new_or_bad", nlohmann::json::array()},
                          {"never_connected", nlohmann::json::array()}};
  for (const store::Row& row : store::query_all(
           "SELECT id, ip, port, connection_tries, connection_fails, last_connection_unixtime "
           "FROM node ORDER BY id")) {
    const std::int64_t tries = integer(row[3]);
    const std::int64_t fails = integer(row[4]);
    nodes[node_class(tries, fails)].push_back({{"id", cell(row[0])},
                                               {"ip", cell(row[1])},
                                               {"port", cell(row[2])},
                                               {"connection_tries", tries},
                                               {"connection_fails", fails},
                                               {"last_connection", cell(row[5])}});
  }
  return nodes;
}

std::optional<nlohmann::json> fingers_json(std::string_view name) {
  const auto dataid = store::get_link_dataid_by_name(name);
  if (!dataid) return std::nullopt;
  nlohmann::json fingers = nlohmann::json::array();
  for (const store::Row& row :
       store::query_all("SELECT id, nodeid, data_version, connection_tries, connection_fails, "
                        "last_connection_unixtime, data_integrity_tries, data_integrity_fails "
                        "FROM finger WHERE dataid = ? ORDER BY id",
                        {*dataid})) {
    fingers.push_back({{"id", cell(row[0])},
                       {"nodeid", cell(row[1])},
                       {"version", cell(row[2])},
                       {"connection_tries", cell(row[3])},
                       {"connection_fails", cell(row[4])},
                       {"last_connection", cell(row[5])},
                       {"data_integrity_tries", cell(row[6])},
                       {"data_integrity_fails", cell(row[7])}});
  }
  return nlohmann::json{{"name", std::string(name)}, {"fingers", fingers}};
}

nlohmann::json owned_data_json() {
  nlohmann::json items = nlohmann::json::array();
  // The finger counts come with the rows, so many items cost one statement.
  for (const store::OwnedDataListingRow& row : store::get_owned_data_listing()) {
    const std::string name = std::get<std::string>(row.name);
    std::error_code error;
    const auto size = std::filesystem::file_size(store::ItemFiles(name).item_file(), error);
    items.push_back({{"name", name},
                     {"file", cell(row.originalfilename)},
                     {"version", cell(row.data_version)},
                     {"fingers", row.fingers},
                     {"wanted_fingers", cell(row.wanted_fingers)},
                     {"size", error ? nlohmann::json(nullptr) : nlohmann::json(size)},
                     {"afar", integer(row.hide_my_address) != 0}});
  }
  return items;
}

nlohmann::json shared_data_json() {
  const auto count = store::query_one("SELECT COUNT(*) FROM data_shared");
  return {{"count", count ? cell(*count) : nlohmann::json(0)},
          {"size", store::get_shared_files_size()}};
}

}  // namespace karvelt::cli
