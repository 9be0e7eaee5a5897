#include "tests/registry/registry_test_support.h"

#include <tuple>
#include <variant>

#include "karvelt/store/database_connection.h"
#include "karvelt/store/database_query_fingers.h"

namespace karvelt::testing {
namespace {

std::string text(const store::Value& value) {
  if (const auto* s = std::get_if<std::string>(&value)) return *s;
  if (const auto* i = std::get_if<std::int64_t>(&value))
    return "<integer " + std::to_string(*i) + ">";
  return "<other>";
}

}  // namespace

void AddressRegistryTest::SetUp() {
  RegistryTest::SetUp();
  std::filesystem::create_directory("trans");
}

void AddressRegistryTest::add_holder(std::int64_t dataid, std::string_view ip,
                                     std::string_view port, std::string_view pubkey) {
  store::insert_finger(add_node(ip, port, pubkey), dataid);
}

std::vector<RegistryRow> registry_rows(const std::filesystem::path& file, std::string_view table) {
  auto connection = store::Connection::open(std::filesystem::absolute(file));
  std::vector<RegistryRow> rows;
  // Test tables are one of two fixed names; the test chooses them.
  for (const store::Row& row :
       connection
           ->execute("SELECT id, pubkey, ip, port FROM " + std::string(table) + " ORDER BY id")
           .fetch_all()) {
    rows.push_back({std::get<std::int64_t>(row[0]), text(row[1]), text(row[2]), text(row[3])});
  }
  return rows;
}

void run_sql(const std::filesystem::path& file, const std::vector<std::string>& statements) {
  auto connection = store::Connection::open(std::filesystem::absolute(file));
  for (const std::string& sql : statements) connection->execute(sql).fetch_all();
  connection->commit();
}

store::AddressMap address_map(
    const std::vector<std::tuple<std::string, std::string, std::string>>& entries) {
  store::AddressMap map;
  for (const auto& [pubkey, ip, port] : entries) map.insert_or_assign(pubkey, {ip, port});
  return map;
}

}  // namespace karvelt::testing
