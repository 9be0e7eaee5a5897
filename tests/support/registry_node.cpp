/*
 * Prepares a node database for registry tests and adds rows to it with plain SQL through the
 * store. SetUp needs the folder from NodeDirTest first, then creates the database, stores the key
 * pair and discards what was printed meanwhile, so that a test sees only its own output.
 * run_in_processes holds forked children at a pipe until the parent lets them go together.
 */
#include "tests/support/registry_node.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <exception>
#include <vector>

#include "karvelt/store/database_connection.h"
#include "karvelt/store/database_query_keys.h"
#include "karvelt/store/generate_database.h"

namespace karvelt::testing {
namespace {

// Throws when the query gave no value or one of another type, so a helper cannot return a made-up
// id.
std::int64_t integer(const std::optional<store::Value>& value) {
  return std::get<std::int64_t>(value.value());
}

}  // namespace

void RegistryTest::SetUp() {
  NodeDirTest::SetUp();
  store::create_software_database();
  store::set_rsa_hex_keys("own-private-key-text", kOwnPubkey);
  take_output();
}

std::int64_t RegistryTest::add_owned(std::string_view name, std::string_view pubkey,
                                     std::string_view key) {
  store::insert("INSERT INTO data_owned (name, pubkey, key) VALUES (?, ?, ?)",
                {std::string(name), std::string(pubkey), std::string(key)});
  // The id is looked up by name alone, so it is this row's only while no other row has that name.
  return integer(store::query_one("SELECT id FROM data_owned WHERE name = ?", {std::string(name)}));
}

std::int64_t RegistryTest::add_node(std::string_view ip, std::string_view port,
                                    std::string_view pubkey) {
  store::insert("INSERT INTO node (ip, port, pubkey) VALUES (?, ?, ?)",
                {std::string(ip), std::string(port), std::string(pubkey)});
  return integer(store::query_one("SELECT MAX(id) FROM node"));
}

std::int64_t RegistryTest::count_rows(std::string_view table) {
  // The table name is joined into the text because SQL parameters can stand for values only, not
  // for names.
  return integer(store::query_one("SELECT COUNT(*) FROM " + std::string(table)));
}

#ifndef _WIN32
bool run_in_processes(int processes, const std::function<void(int)>& work) {
  int start[2];
  if (::pipe(start) != 0) return false;
  std::vector<pid_t> children;
  for (int i = 0; i < processes; ++i) {
    const pid_t pid = ::fork();
    // Children already started are still released and waited for; the count below then makes the
    // result false.
    if (pid < 0) break;
    // Each child closes its copy of the write end, since the read sees the end of the pipe only
    // when no process holds that end open.
    if (pid == 0) {
      ::close(start[1]);
      char byte = 0;
      // Blocks until the parent closes its end: every child starts together.
      (void)!::read(start[0], &byte, 1);
      try {
        work(i);
      } catch (const std::exception&) {
        ::_exit(1);
      }
      ::_exit(0);
    }
    children.push_back(pid);
  }
  ::close(start[0]);
  ::close(start[1]);
  bool all_ok = static_cast<int>(children.size()) == processes;
  for (const pid_t child : children) {
    int status = 0;
    // waitpid comes first and all_ok last, so that every child is reaped even after an earlier one
    // failed.
    all_ok = ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
             WEXITSTATUS(status) == 0 && all_ok;
  }
  return all_ok;
}
#endif

}  // namespace karvelt::testing
