/*
 * Stores challenges per item version and hands each one out once. Recording appends numbered rows
 * under (dataid, iv), taking marks the lowest unused number as used, and counting looks at the
 * same unused rows. Used rows stay in the table, so numbering goes on after them. Recording
 * creates the table, while the other two treat a missing one as holding no challenges.
 */
#include "karvelt/store/holding_challenge.h"

#include "karvelt/store/database_cell.h"
#include "karvelt/store/database_connection.h"
#include "karvelt/store/database_query_internal.h"

namespace karvelt::store {
namespace {

using internal::text_of;

// Keyed by the version's counter start, as item_digest is: a challenge belongs to one item
// file, and data_version moves without a new one.
constexpr std::string_view kCreateTable =
    "CREATE TABLE IF NOT EXISTS holding_challenge (dataid INTEGER NOT NULL, iv INTEGER NOT NULL, "
    "seq INTEGER NOT NULL, nonce CHAR NOT NULL, offset INTEGER NOT NULL, length INTEGER NOT NULL, "
    "answer CHAR NOT NULL, used INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (dataid, iv, seq))";

}  // namespace

void create_holding_challenge_table(Connection& connection) { connection.execute(kCreateTable); }

void record_holding_challenges(Connection& connection,
                               const std::vector<HoldingChallenge>& challenges) {
  create_holding_challenge_table(connection);
  for (const HoldingChallenge& challenge : challenges) {
    // MAX over no rows still yields one row holding NULL, so a version's first challenge gets 0 +
    // 1 = 1; after 1, 2 and 3 the next gets 4. The number is worked out anew in each insert, so
    // the vector's order becomes the order of taking. Numbered parameters let ?1 and ?2 serve both
    // as values and in the filter.
    connection.execute(
        "INSERT INTO holding_challenge (dataid, iv, seq, nonce, offset, length, answer) "
        "SELECT ?1, ?2, COALESCE(MAX(seq), 0) + 1, ?3, ?4, ?5, ?6 FROM holding_challenge "
        "WHERE dataid = ?1 AND iv = ?2",
        {challenge.dataid, challenge.iv, challenge.nonce, challenge.offset, challenge.length,
         challenge.answer});
  }
}

std::optional<HoldingChallenge> take_holding_challenge(Connection& connection, std::int64_t dataid,
                                                       std::int64_t iv) {
  if (!table_exists(connection, "holding_challenge")) return std::nullopt;
  const std::optional<Row> row =
      connection
          .execute(
              "SELECT seq, nonce, offset, length, answer FROM holding_challenge "
              "WHERE dataid = ? AND iv = ? AND used = 0 ORDER BY seq LIMIT 1",
              {dataid, iv})
          .next();
  if (!row) return std::nullopt;
  // With dataid and iv, the seq just read completes the primary key, so exactly the selected row
  // is marked. The mark belongs to the caller's transaction: a rollback makes the challenge unused
  // again.
  connection.execute(
      "UPDATE holding_challenge SET used = 1 WHERE dataid = ? AND iv = ? AND seq = ?",
      {dataid, iv, (*row)[0]});
  return HoldingChallenge{dataid,
                          iv,
                          text_of((*row)[1]),
                          integer_of((*row)[2]).value_or(0),
                          integer_of((*row)[3]).value_or(0),
                          text_of((*row)[4])};
}

std::int64_t count_unused_holding_challenges(Connection& connection, std::int64_t dataid,
                                             std::int64_t iv) {
  if (!table_exists(connection, "holding_challenge")) return 0;
  const std::optional<Row> row =
      connection
          .execute(
              "SELECT COUNT(*) FROM holding_challenge WHERE dataid = ? AND iv = ? AND used = 0",
              {dataid, iv})
          .next();
  // COUNT(*) gives a row even when nothing matches, so the final 0 is only a fallback.
  return row ? integer_of((*row)[0]).value_or(0) : 0;
}

}  // namespace karvelt::store
