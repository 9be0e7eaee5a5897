// Status listings of owned data, shared data, known nodes and fingers.
#include "karvelt/store/database_query_listings.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "karvelt/store/database_cell.h"
#include "karvelt/store/database_connection.h"
#include "karvelt/store/database_query_data.h"
#include "karvelt/store/database_query_internal.h"
#include "karvelt/store/database_query_storage.h"
#include "karvelt/store/database_query_storage_internal.h"
#include "karvelt/util/console.h"
#include "karvelt/util/human_readable_size.h"

namespace karvelt::store {
namespace {

// Rates are formed from counters of any size without overflow.
__extension__ typedef __int128 Wide;

using Table = std::vector<std::vector<std::string>>;

// A cell's text; an absent value (NULL) is the empty text.
std::string cell(const Value& value) { return internal::optional_text_of(value).value_or(""); }

std::string decimal(Wide number) {
  const bool negative = number < 0;
  std::string digits;
  do {
    const auto digit = static_cast<int>(number % 10);
    digits.push_back(static_cast<char>('0' + (negative ? -digit : digit)));
    number /= 10;
  } while (number != 0);
  if (negative) digits.push_back('-');
  std::reverse(digits.begin(), digits.end());
  return digits;
}

Wide floor_divide(Wide numerator, Wide denominator) {
  Wide quotient = numerator / denominator;
  if (numerator % denominator != 0 && (numerator < 0) != (denominator < 0)) --quotient;
  return quotient;
}

// "[text]", appended piece by piece: g++ 12 misreports "[" + text + "]" (-Wrestrict).
std::string bracketed(std::string_view text) {
  std::string cell_text = "[";
  cell_text += text;
  cell_text += ']';
  return cell_text;
}

// Length in characters: UTF-8 continuation bytes do not start a character.
std::size_t characters(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// Each cell left-aligned and followed by one blank more than its column's
// width minus its own length, so every row ends in at least one blank.
void print_table(const Table& rows) {
  std::vector<std::size_t> widths(rows.front().size(), 0);
  for (const auto& row : rows) {
    for (std::size_t column = 0; column < row.size(); ++column) {
      widths[column] = std::max(widths[column], characters(row[column]));
    }
  }
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t column = 0; column < row.size(); ++column) {
      line += row[column];
      line.append(widths[column] - characters(row[column]) + 1, ' ');
    }
    util::print_line(line);
  }
}

// The finger count of each item is get_number_of_fingers' subquery inside
// this one, so a listing of many items costs one statement, not two per item.
std::string owned_items_sql() {
  return "SELECT id, name, originalfilename, data_version, hide_my_address, wanted_fingers, " +
         internal::fingers_at_highest_version_sql("data_owned.id") + " FROM data_owned ORDER BY id";
}

// The class is worked out by the engine, so the counts and the rows follow its
// comparisons whatever the counters hold; a node that fits no class gets none.
constexpr std::string_view kKnownNodes =
    "SELECT * FROM (SELECT id, ip, port, connection_tries, connection_fails, "
    "last_connection_unixtime, CASE "
    "WHEN connection_tries > connection_fails AND connection_tries > 0 THEN 0 "
    "WHEN connection_tries = connection_fails AND connection_tries > 0 THEN 1 "
    "WHEN connection_tries = 0 THEN 2 END AS node_class FROM node) "
    "WHERE node_class IS NOT NULL ORDER BY id";

// Successes per try as a percentage with its whole part, a point and two
// decimals, rounded down; a second decimal of 0 is dropped (100.0, 66.66, 12.5).
std::string success_rate(const Value& tries_value, const Value& fails_value) {
  const std::optional<std::int64_t> tries = integer_of(tries_value);
  const std::optional<std::int64_t> fails = integer_of(fails_value);
  if (!tries || !fails || *tries == 0) return "";
  const Wide hundredths = floor_divide(Wide{10000} * (Wide{*tries} - *fails), *tries);
  const Wide whole = floor_divide(hundredths, 100);
  const Wide decimals = hundredths - whole * 100;
  std::string rate = decimal(whole) + "." + decimal(decimals / 10);
  if (decimals % 10 != 0) rate += decimal(decimals % 10);
  return rate;
}

// "---" without tries; otherwise the whole percentage of successes, rounded down.
std::string finger_percentage(const Value& tries_value, const Value& fails_value) {
  const std::optional<std::int64_t> tries = integer_of(tries_value);
  const std::optional<std::int64_t> fails = integer_of(fails_value);
  if (tries && *tries == 0) return "---";
  if (!tries || !fails) return "";
  return decimal(floor_divide(Wide{100} * (Wide{*tries} - *fails), *tries)) + "%";
}

}  // namespace

std::vector<OwnedDataListingRow> get_owned_data_listing() {
  std::vector<OwnedDataListingRow> items;
  for (Row& row : query_all(owned_items_sql())) {
    items.push_back({integer_of(row[0]).value_or(0), std::move(row[1]), std::move(row[2]),
                     std::move(row[3]), std::move(row[4]), std::move(row[5]),
                     integer_of(row[6]).value_or(0)});
  }
  return items;
}

std::int64_t get_shared_data_count() {
  return integer_of(query_one("SELECT COUNT(*) FROM data_shared")).value_or(0);
}

std::vector<KnownNodeListingRow> get_known_nodes_listing() {
  std::vector<KnownNodeListingRow> nodes;
  for (Row& row : query_all(kKnownNodes)) {
    nodes.push_back({std::move(row[0]), std::move(row[1]), std::move(row[2]), std::move(row[3]),
                     std::move(row[4]), std::move(row[5]),
                     static_cast<NodeClass>(integer_of(row[6]).value_or(0))});
  }
  return nodes;
}

std::vector<FingerListingRow> get_fingers_listing(std::int64_t dataid) {
  // Ordered by id: the index on (dataid, data_version) would otherwise order
  // the fingers by version.
  std::vector<FingerListingRow> fingers;
  for (Row& row : query_all("SELECT id, nodeid, data_version, connection_tries, connection_fails, "
                            "last_connection_unixtime, data_integrity_tries, data_integrity_fails "
                            "FROM finger WHERE dataid = ? ORDER BY id",
                            {dataid})) {
    fingers.push_back({std::move(row[0]), std::move(row[1]), std::move(row[2]), std::move(row[3]),
                       std::move(row[4]), std::move(row[5]), std::move(row[6]), std::move(row[7])});
  }
  return fingers;
}

void flush_owned_data() {
  const std::vector<OwnedDataListingRow> items = get_owned_data_listing();
  util::print_line("Owned data: " + std::to_string(items.size()));
  // Every cell is made before the heading is printed, so the warnings of
  // missing item files come before the table.
  Table table = {{"fingers:", "version:", "size:", "afar:", "name:", "file:"}};
  for (const OwnedDataListingRow& item : items) {
    const std::optional<std::string> name = internal::optional_text_of(item.name);
    const std::int64_t size = name ? internal::owned_item_file_size(*name) : 0;
    table.push_back({std::to_string(item.fingers) + "/" + cell(item.wanted_fingers),
                     cell(item.data_version), util::human_readable_file_size(size, true),
                     integer_of(item.hide_my_address).value_or(0) != 0 ? "Yes" : "No",
                     bracketed(name.value_or("")), cell(item.originalfilename)});
  }
  print_table(table);
}

void flush_shared_data() {
  const std::int64_t count = get_shared_data_count();
  const std::int64_t size = get_shared_files_size();
  util::print_line("Number of shared data: " + std::to_string(count) +
                   "   Total size: " + util::human_readable_file_size(size));
}

void flush_known_nodes() {
  const std::vector<KnownNodeListingRow> nodes = get_known_nodes_listing();
  const auto count = [&nodes](NodeClass node_class) {
    return std::to_string(std::count_if(nodes.begin(), nodes.end(), [&](const auto& node) {
      return node.node_class == node_class;
    }));
  };
  util::print_line("Good nodes: " + count(NodeClass::kGood) +
                   "  (If any, they will be listed below)");
  util::print_line("New or bad nodes: " + count(NodeClass::kNewOrBad) +
                   "  (We have tried but never achieved a connection to these nodes)");
  util::print_line("Never connected to nodes: " + count(NodeClass::kNeverConnected) +
                   "  (Debug nodes, not yet checked out nodes...)");
  util::print_line("");
  util::print_line("Good nodes:");
  for (const KnownNodeListingRow& node : nodes) {
    if (node.node_class != NodeClass::kGood) continue;
    util::print_line("Node: address=" + cell(node.ip) + ":" + cell(node.port) + " tries/fails: " +
                     cell(node.connection_tries) + "/" + cell(node.connection_fails) + " [" +
                     success_rate(node.connection_tries, node.connection_fails) + "% success]");
  }
}

void flush_fingers(std::string_view name) {
  const std::optional<std::int64_t> dataid = get_link_dataid_by_name(name);
  if (!dataid) {
    util::print_line("Unknown data: " + std::string(name));
    return;
  }
  const std::vector<FingerListingRow> fingers = get_fingers_listing(*dataid);
  util::print_line(
      "name id  nodeid  version   tries/fails [%]   <last successful finger connection>");
  for (const FingerListingRow& finger : fingers) {
    util::print_line(std::string(name) + " : " + cell(finger.id) + " " + cell(finger.nodeid) + " " +
                     cell(finger.data_version) + " " + cell(finger.connection_tries) + "/" +
                     cell(finger.connection_fails) + " " +
                     finger_percentage(finger.connection_tries, finger.connection_fails) + " " +
                     cell(finger.last_connection_unixtime));
  }
}

}  // namespace karvelt::store
