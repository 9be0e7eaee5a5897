// Status listings of owned data, shared data, known nodes and fingers.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "store/database_connection.h"
#include "store/database_query_data.h"
#include "store/database_query_internal.h"
#include "store/database_query_listings.h"
#include "store/database_query_storage.h"
#include "store/database_query_storage_internal.h"
#include "util/console.h"
#include "util/human_readable_size.h"

namespace karvelt::store {
namespace {

using internal::integer_of;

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

// The finger count of each item is get_number_of_fingers' statement inside
// this one, so a listing of many items costs one statement, not two per item.
constexpr std::string_view kOwnedItems =
    "SELECT id, name, originalfilename, data_version, hide_my_address, wanted_fingers, "
    "(SELECT COUNT(*) FROM finger WHERE dataid = data_owned.id AND data_version = "
    "(SELECT MAX(0, IFNULL(MAX(data_version), 0)) FROM finger WHERE dataid = data_owned.id)) "
    "FROM data_owned ORDER BY id";

constexpr std::string_view kNodeCounts =
    "SELECT COUNT(*) FILTER (WHERE connection_tries > connection_fails AND connection_tries > 0), "
    "COUNT(*) FILTER (WHERE connection_tries = connection_fails AND connection_tries > 0), "
    "COUNT(*) FILTER (WHERE connection_tries = 0) FROM node";

constexpr std::string_view kGoodNodes =
    "SELECT ip, port, connection_tries, connection_fails FROM node "
    "WHERE connection_tries > connection_fails AND connection_tries > 0 ORDER BY id";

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
  for (Row& row : query_all(kOwnedItems)) {
    items.push_back({integer_of(row[0]).value_or(0), std::move(row[1]), std::move(row[2]),
                     std::move(row[3]), std::move(row[4]), std::move(row[5]),
                     integer_of(row[6]).value_or(0)});
  }
  return items;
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
  const std::int64_t count = integer_of(query_one("SELECT COUNT(*) FROM data_shared")).value_or(0);
  const std::int64_t size = get_shared_files_size();
  util::print_line("Number of shared data: " + std::to_string(count) +
                   "   Total size: " + util::human_readable_file_size(size));
}

void flush_known_nodes() {
  Connection connection = open_node_database();
  // One read transaction, so the counts and the listed nodes are one state.
  connection.execute("BEGIN");
  const Row counts = connection.execute(kNodeCounts).next().value();
  const std::vector<Row> good = connection.execute(kGoodNodes).fetch_all();
  connection.commit();

  util::print_line("Good nodes: " + cell(counts[0]) + "  (If any, they will be listed below)");
  util::print_line("New or bad nodes: " + cell(counts[1]) +
                   "  (We have tried but never achieved a connection to these nodes)");
  util::print_line("Never connected to nodes: " + cell(counts[2]) +
                   "  (Debug nodes, not yet checked out nodes...)");
  util::print_line("");
  util::print_line("Good nodes:");
  for (const Row& node : good) {
    util::print_line("Node: address=" + cell(node[0]) + ":" + cell(node[1]) +
                     " tries/fails: " + cell(node[2]) + "/" + cell(node[3]) + " [" +
                     success_rate(node[2], node[3]) + "% success]");
  }
}

void flush_fingers(std::string_view name) {
  const std::optional<std::int64_t> dataid = get_link_dataid_by_name(name);
  if (!dataid) {
    util::print_line("Unknown data: " + std::string(name));
    return;
  }
  // Ordered by id: the index on (dataid, data_version) would otherwise order
  // the fingers by version.
  const std::vector<Row> fingers = query_all(
      "SELECT id, nodeid, data_version, connection_tries, connection_fails, "
      "last_connection_unixtime FROM finger WHERE dataid = ? ORDER BY id",
      {*dataid});
  util::print_line(
      "name id  nodeid  version   tries/fails [%]   <last successful finger connection>");
  for (const Row& finger : fingers) {
    util::print_line(std::string(name) + " : " + cell(finger[0]) + " " + cell(finger[1]) + " " +
                     cell(finger[2]) + " " + cell(finger[3]) + "/" + cell(finger[4]) + " " +
                     finger_percentage(finger[3], finger[4]) + " " + cell(finger[5]));
  }
}

}  // namespace karvelt::store
