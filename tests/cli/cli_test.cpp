// The operator command end to end: the built executable, run in a fresh node folder prepared
// through the library (schema, a committed key pair, its key files).
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "karvelt/publish/insert_data.h"
#include "karvelt/store/configuration.h"
#include "karvelt/store/data_store.h"
#include "karvelt/store/database_connection.h"
#include "karvelt/store/database_query_data.h"
#include "karvelt/store/database_query_fingers.h"
#include "karvelt/store/database_query_keys.h"
#include "karvelt/store/database_query_nodes.h"
#include "karvelt/store/item_digest.h"
#include "karvelt/util/files.h"
#include "karvelt/util/human_readable_size.h"
#include "tests/support/command_run.h"
#include "tests/support/fresh_node_database.h"
#include "tests/support/loopback_server.h"
#include "tests/support/test_keys.h"

namespace karvelt {
namespace {

namespace fs = std::filesystem;
using testing::CommandRun;
using testing::pseudo_random_bytes;
using testing::read_text;
using testing::timeless;
using testing::write_text;

// Runs the built operator command as a child process against a node folder of its own and compares
// exit status, printed text, files and database rows with what is expected. SetUp prepares the
// node folder dir(), and the tests keep the user's side in dir()/work, so whatever a command
// leaves behind shows in one of the two. A run goes through karvelt(), run_in() or
// run_program_in() with output caught in files, or through karvelt_on_terminal() on a
// pseudo-terminal; each gives a CommandRun. Starting and waiting are separate steps underneath, so
// a test can signal a command at work. The tests also call the store library in their own process,
// on the same database the commands use, to arrange states and to look at results.
class CliTest : public testing::FreshNodeDatabaseTest {
 protected:
  // The base class goes first, since the key pair is stored through the library in the database it
  // prepares. After this the folder holds one identity in three places, the database, secret_key
  // and public_key, and an empty work folder.
  void SetUp() override {
    FreshNodeDatabaseTest::SetUp();
    // The same pair goes to the database and to both key files. They have to agree: the health
    // check test replaces public_key by another key and expects the check identity_key_pair to
    // fail for it.
    const testing::HexKeyFixture keys = testing::test_key_pair(2048);
    store::set_rsa_hex_keys(keys.privkey, keys.pubkey);
    write_text(dir() / "secret_key", keys.privkey);
    // Set outright, so the mode of the secret key does not depend on the umask of whoever runs the
    // tests.
    fs::permissions(dir() / "secret_key", fs::perms::owner_read | fs::perms::owner_write);
    write_text(dir() / "public_key", keys.pubkey);
    // User files stay apart from the node's own. Several tests count the entries of this folder to
    // show that no temporary or partial output remained, so nothing else may be put here.
    fs::create_directory(dir() / "work");
    take_output();
  }

  // Runs the operator command from dir()/work with --node pointing at dir().
  CommandRun karvelt(std::vector<std::string> args, bool with_node = true) const {
    // The option goes in front of the subcommand. Tests of usage errors and help texts pass false,
    // so that the arguments reach the command exactly as written.
    if (with_node) args.insert(args.begin(), {"--node", dir().string()});
    return run_in(dir() / "work", args);
  }

  // `without_terminal`: the command runs in a session of its own, without a controlling
  // terminal.
  static CommandRun run_in(const fs::path& cwd, const std::vector<std::string>& args,
                           bool without_terminal = false) {
    // The program path comes first because run_program_in takes texts[0] as the program to execute
    // and hands the whole list on as its argv.
    std::vector<std::string> texts = {KARVELT_CLI_BINARY};
    texts.insert(texts.end(), args.begin(), args.end());
    return run_program_in(cwd, texts, without_terminal);
  }

  // Runs the program texts[0] (an absolute path) with the arguments after it.
  static CommandRun run_program_in(const fs::path& cwd, std::vector<std::string> texts,
                                   bool without_terminal = false) {
    // The strings are moved along by value, so the child's argument pointers refer to memory that
    // the starting function owns until the fork is done.
    return finish(start_program_in(cwd, std::move(texts), without_terminal));
  }

  // A command started and not yet waited for, its output going to two files.
  struct Started {
    // Kept so that a test can send signals to the command between start and finish. The process
    // stays unreaped until finish() waits for it, so the id cannot pass to another process before
    // that.
    pid_t pid;
    // Both paths are handed to finish(), which reads the two files and then deletes them; a
    // Started value is therefore good for one call of finish().
    fs::path out_file;
    fs::path err_file;
  };

  // Starts the operator command as karvelt() runs it, without waiting for it.
  Started start_karvelt(std::vector<std::string> args) const {
    // The same arguments and directory as karvelt() uses, but the call returns while the command
    // is still running. The caller owes a finish() for it.
    args.insert(args.begin(), {KARVELT_CLI_BINARY, "--node", dir().string()});
    return start_program_in(work(), args, false);
  }

  // Forks, points the child's two output streams at files and executes the program there. Files
  // instead of pipes mean that a command can write megabytes, as an extraction to standard output
  // does, without blocking on a reader, and that the parent needs no reading loop.
  static Started start_program_in(const fs::path& cwd, std::vector<std::string> texts,
                                  bool without_terminal) {
    // Commands may run side by side, from threads of this process.
    static std::atomic<int> runs{0};
    // Process id and counter together keep names apart between test programs running at the same
    // time and between runs in one program: the first two runs of process 4711 write to
    // cli-out-4711-0 and cli-out-4711-1, with their errors in the same names plus .err. The
    // counter is atomic because one test runs commands from two threads.
    const fs::path out_file =
        fs::path(::testing::TempDir()) /
        ("cli-out-" + std::to_string(::getpid()) + "-" + std::to_string(runs++));
    const fs::path err_file = out_file.string() + ".err";
    // execv takes pointers to mutable characters and a null pointer as the end mark. The list is
    // built before the fork, so the child has nothing to allocate: after a fork in a process with
    // several threads, only async-signal-safe calls are allowed until the exec.
    std::vector<char*> argv;
    for (std::string& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Opened before the change of directory, so that a relative temporary path means the same
      // file here as it does for the parent that reads it later.
      const int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      // Status 127 is what a shell gives for a command it could not start, so a failure of the
      // setup shows as a wrong status in the test. _exit skips exit handlers and stream buffers,
      // which are copies of the parent's.
      if (out < 0 || err < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(127);
      // A new session has no controlling terminal, so a command that wants to ask for a passphrase
      // finds none. The call needs a process that does not lead its group, which holds for a child
      // just forked.
      if (without_terminal) ::setsid();
      ::dup2(out, STDOUT_FILENO);
      ::dup2(err, STDERR_FILENO);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    return {pid, out_file, err_file};
  }

  // Waits first and reads afterwards, so that the files hold everything the command wrote. The
  // files are removed here, which keeps the temporary folder from filling up over many runs.
  static CommandRun finish(const Started& started) {
    int status = 0;
    ::waitpid(started.pid, &status, 0);
    // A command ended by a signal has no exit status and is given as -1, a value no exit status
    // can take. The test with two Ctrl-C requests relies on this to tell an end by the signal from
    // an orderly 130.
    CommandRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(started.out_file),
                   read_text(started.err_file)};
    fs::remove(started.out_file);
    fs::remove(started.err_file);
    return run;
  }

  // Runs the operator command from dir()/work on a new pseudo-terminal, typing `answers` one by
  // one, each after the next passphrase prompt shows. Returns the status and everything the
  // terminal showed.
  CommandRun karvelt_on_terminal(std::vector<std::string> args,
                                 const std::vector<std::string>& answers) const {
    // The node folder is put in front here too, so callers name just the subcommand and its
    // arguments.
    args.insert(args.begin(), {KARVELT_CLI_BINARY, "--node", dir().string()});
    std::vector<char*> argv;
    for (std::string& text : args) argv.push_back(text.data());
    argv.push_back(nullptr);
    int terminal = -1;
    // The child gets the new terminal as standard input, output and error and as its controlling
    // terminal. Both output streams therefore arrive mixed on one descriptor, and the result's err
    // stays empty.
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0) {
      if (::chdir(work().c_str()) != 0) ::_exit(127);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    std::string shown;
    std::size_t answered = 0;
    // Collects output until the command ends or until it has been silent for 30 seconds, so a
    // command waiting for input nobody will type does not hang the test run. Reading goes on while
    // answers are typed, because a full terminal buffer would stop the command.
    for (;;) {
      pollfd ready{terminal, POLLIN, 0};
      if (::poll(&ready, 1, 30000) <= 0) break;
      char buffer[256];
      const ssize_t n = ::read(terminal, buffer, sizeof buffer);
      if (n <= 0) break;  // EIO once the command has ended
      shown.append(buffer, static_cast<std::size_t>(n));
      // Counted over the whole text so far and not over the last piece: one read gives at most 256
      // bytes, and a prompt may be cut in two by it. With one prompt shown and no answer given,
      // the loop below types one answer and waits for the next prompt.
      const auto prompts =
          static_cast<std::size_t>(count_of(shown, "Passphrase of the recovery bundle: ") +
                                   count_of(shown, "The same passphrase again: "));
      // An answer typed ahead of its prompt could arrive while the terminal still echoes, and
      // would then appear in the text that the test searches for it. Prompts beyond the given
      // answers get nothing.
      while (answered < answers.size() && answered < prompts) {
        const std::string line = answers[answered++] + "\n";
        // Writing to this end acts as typing on the keyboard. The newline ends the line, and
        // without it a terminal in line mode would not pass the text on.
        EXPECT_EQ(::write(terminal, line.data(), line.size()), static_cast<ssize_t>(line.size()));
      }
    }
    ::close(terminal);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The status follows the same rule as in finish(), so both kinds of run can be judged alike.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, shown, ""};
  }

  // The search resumes one character after the last find, so overlapping finds count as well: "aa"
  // is found twice in "aaa".
  static std::ptrdiff_t count_of(const std::string& text, std::string_view part) {
    std::ptrdiff_t found = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
      ++found;
    }
    return found;
  }

  fs::path work() const { return dir() / "work"; }
};

// ---- Publish and extract ------------------------------------------------------------------

TEST_F(CliTest, FilesComeBackByteForByte) {
  // The empty file, the smallest one with content and one of 5 MiB, which is 5,242,880 bytes.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{5} << 20}) {
    SCOPED_TRACE(size);
    const std::string name = "file" + std::to_string(size);
    // The size doubles as the seed, so a failing round can be repeated with the same bytes.
    const std::string bytes = pseudo_random_bytes(size, static_cast<std::uint32_t>(size));
    write_text(work() / (name + ".bin"), bytes);
    ASSERT_EQ(karvelt({"publish", name + ".bin", "--name", name}).status, 0);

    const CommandRun extracted = karvelt({"extract", name, "-o", "back.bin"});
    EXPECT_EQ(extracted.status, 0) << extracted.err;
    // timeless() puts T in the place of the seconds, the one part of the line that differs from
    // run to run. The path in the line is absolute although the command was given a relative one.
    EXPECT_EQ(timeless(extracted.out), "extracted " + name + " version 1 to " +
                                           (work() / "back.bin").string() + ": " +
                                           util::human_readable_file_size(size, true) + ", T s\n");
    EXPECT_EQ(extracted.err, "");  // no progress when standard error is not a terminal
    EXPECT_EQ(read_text(work() / "back.bin"), bytes);
    // The next round writes to the same name, and an extraction does not replace a file unless
    // forced.
    fs::remove(work() / "back.bin");
  }
}

TEST_F(CliTest, ExtractDefaultsToTheOriginalFileNameAndNeverOverwrites) {
  write_text(work() / "notes.txt", "version 1");
  ASSERT_EQ(karvelt({"publish", "notes.txt"}).status, 0);
  // The original name now belongs to different content. An extraction without -o aims at this very
  // file, so a command that overwrote it would destroy text that was never published.
  write_text(work() / "notes.txt", "mine, not to be lost");

  const CommandRun refused = karvelt({"extract", "notes.txt"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "#Error: will not overwrite existing file " +
                             (work() / "notes.txt").string() + " (use --force)\n");
  EXPECT_EQ(read_text(work() / "notes.txt"), "mine, not to be lost");

  // With --force the published text returns, which also shows that the refused run did the item no
  // harm.
  EXPECT_EQ(karvelt({"extract", "notes.txt", "--force"}).status, 0);
  EXPECT_EQ(read_text(work() / "notes.txt"), "version 1");
  // No temporary output file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(work()), fs::directory_iterator()), 1);
}

// Two failures with separate messages: a name the database does not know, and a known item whose
// file is gone from disk.
TEST_F(CliTest, ExtractOfAMissingItemOrItemFileFails) {
  const CommandRun unknown = karvelt({"extract", "nothing"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "#Error: no owned data named [nothing]\n");

  write_text(work() / "a.txt", "a");
  ASSERT_EQ(karvelt({"publish", "a.txt"}).status, 0);
  // An item's encrypted file lies in data/local under the item's name plus .aes. The database row
  // stays, so the command gets as far as opening the file.
  fs::remove(dir() / "data/local/a.txt.aes");
  const CommandRun missing = karvelt({"extract", "a.txt", "-o", "out"});
  EXPECT_EQ(missing.status, 1);
  // Just the beginning is compared, since the text after the colon is the reason why the file
  // could not be opened.
  EXPECT_TRUE(missing.err.starts_with("#Error: the item file of [a.txt] cannot be opened: "))
      << missing.err;
  EXPECT_FALSE(fs::exists(work() / "out"));
}

// Damages one item file in three ways and expects extract to refuse it and check to name it. Each
// round writes a full replacement made from the good bytes, so the damages do not add up.
TEST_F(CliTest, DamagedItemFilesAreNotExtractedAndCheckNamesThem) {
  write_text(work() / "a.txt", pseudo_random_bytes(5000, 3));
  ASSERT_EQ(karvelt({"publish", "a.txt"}).status, 0);
  const fs::path item = dir() / "data/local/a.txt.aes";
  const std::string good = read_text(item);
  std::string flipped = good;
  // One bit changes well inside the file, which holds more than the 5000 published bytes. The
  // length stays the same, so nothing but a comparison of content can find it; the other two
  // variants are too short and too long.
  flipped[4000] = static_cast<char>(flipped[4000] ^ 1);
  for (const std::string& damaged : {flipped, good.substr(0, 100), good + "x"}) {
    write_text(item, damaged);
    const CommandRun run = karvelt({"extract", "a.txt", "-o", "out"});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.starts_with("#Error: the item file of [a.txt] version 1 is damaged: "))
        << run.err;
    // The one entry left is a.txt. Neither the output nor a temporary may remain, because part of
    // the data may have been deciphered before the damage was noticed.
    EXPECT_EQ(std::distance(fs::directory_iterator(work()), fs::directory_iterator()), 1);

    const CommandRun check = karvelt({"check"});
    EXPECT_EQ(check.status, 1);
    EXPECT_NE(check.out.find("  - the item file of [a.txt] version 1 "), std::string::npos)
        << check.out;
  }
  // Without hashing, a flipped byte of the right length passes.
  write_text(item, flipped);
  // The quick check is expected not to name the item here, which sets down the limit of that mode
  // beside the full check above.
  EXPECT_EQ(karvelt({"check", "--quick"}).out.find("the item file of [a.txt]"), std::string::npos);
}

TEST_F(CliTest, AnItemWithoutDigestExtractsWithOneLineAndCheckNotesIt) {
  write_text(work() / "old.txt", "published long ago");
  ASSERT_EQ(karvelt({"publish", "old.txt"}).status, 0);
  // Without its rows in item_tree the item looks like one from before digests were kept. The
  // extraction has nothing to compare with, so it goes ahead, and the warning is the only
  // difference from a normal run.
  store::update("DELETE FROM item_tree");
  const CommandRun run = karvelt({"extract", "old.txt", "-o", "back"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err,
            "Warning: [old.txt] was published before digests were recorded and could not be "
            "verified; publish it again to record one\n");
  EXPECT_EQ(read_text(work() / "back"), "published long ago");
  const CommandRun check = karvelt({"check"});
  EXPECT_NE(check.out.find("note     [old.txt] version 1 has no recorded digest"),
            std::string::npos)
      << check.out;
}

TEST_F(CliTest, ExtractIntoAFolderAndAfterAKilledRun) {
  write_text(work() / "report.pdf", "pdf");
  ASSERT_EQ(karvelt({"publish", "report.pdf"}).status, 0);
  // The trailing slash says that new is a folder. It does not exist yet, so the command makes it
  // and puts the file there under its original name.
  EXPECT_EQ(karvelt({"extract", "report.pdf", "-o", "new/"}).status, 0);
  EXPECT_EQ(read_text(work() / "new/report.pdf"), "pdf");

  // What a killed extraction into the folder left: a temporary of a process that is gone.
  const pid_t gone = ::fork();
  // A child that ends at once and is waited for gives a process id that belonged to a real process
  // and is no longer running. That is the state in which a killed extraction leaves its temporary.
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const fs::path leftover =
      work() / "new" / (".karvelt-extract.tmp-" + std::to_string(gone) + "-0");
  write_text(leftover, "half");
  // Here new has no slash and counts as a folder because it exists. --force is needed for the
  // report.pdf of the first extraction; the leftover goes in the same run.
  EXPECT_EQ(karvelt({"extract", "report.pdf", "-o", "new", "--force"}).status, 0);
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_EQ(std::distance(fs::directory_iterator(work() / "new"), fs::directory_iterator()), 1);

  // The temporary's name is short whatever the target's: a 250-byte file name comes back too.
  const std::string long_name(250, 'l');
  // A file name may have 255 bytes on the usual Linux file systems. The prefix
  // .karvelt-extract.tmp- alone has 21, so a temporary named after this target would come to 271
  // and could not be made.
  write_text(work() / long_name, "long");
  ASSERT_EQ(karvelt({"publish", long_name, "--name", "long"}).status, 0);
  // The extraction goes to the original name in this folder, so the source has to make room or the
  // run would be refused.
  fs::remove(work() / long_name);
  EXPECT_EQ(karvelt({"extract", "long"}).status, 0);
  EXPECT_EQ(read_text(work() / long_name), "long");
}

// Links planted where an extraction's temporary could be guessed to go (the process ids handed
// out next, the counters temporaries once took), over and over while two extractions into that
// folder run at once, one replacing a file and one making a new one: both succeed, and nothing
// is ever written through a link. A link named like a killed run's temporary is no leftover to
// remove either.
TEST_F(CliTest, ExtractionsSideBySideNeverWriteThroughAPlantedLink) {
  // 4 MiB give the planting thread time to work while the extractions are writing.
  const std::string content = pseudo_random_bytes(4 << 20, 7);
  write_text(work() / "big.bin", content);
  ASSERT_EQ(karvelt({"publish", "big.bin"}).status, 0);
  const fs::path shared = work() / "shared";
  fs::create_directory(shared);
  // An existing target makes the forced extraction replace a file, while shared/one is a new file.
  // The two ways of putting an output in its place are thus both tried with links around.
  write_text(shared / "two", "old");
  // Every planted link points here. If a write went through one of them, this text would change,
  // and that is what the test looks at in the end.
  const fs::path victim = work() / "victim";
  write_text(victim, "untouched");
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  // It has the form of a leftover whose process is gone, but it is a link and not a regular file.
  // It has to be there still when the runs are over.
  const fs::path dead_link = shared / (".karvelt-extract.tmp-" + std::to_string(gone) + "-0");
  fs::create_symlink(victim, dead_link);

  std::atomic<bool> running{true};
  std::thread planter([&] {
    while (running) {
      // This file of the kernel holds the process id given out last. With 500 in it, links are
      // planted for ids 501 to 508, each with the counters 0 and 1, which makes sixteen names a
      // round.
      const int last = std::stoi(read_text("/proc/sys/kernel/ns_last_pid"));
      for (int pid = last + 1; pid <= last + 8; ++pid) {
        for (int n = 0; n < 2; ++n) {
          // After the first rounds most of the names exist already. The error code takes that
          // quietly; the throwing form would end the thread with an exception, and with it the
          // whole test program.
          std::error_code ignored;
          fs::create_symlink(
              victim,
              shared / (".karvelt-extract.tmp-" + std::to_string(pid) + "-" + std::to_string(n)),
              ignored);
        }
      }
    }
  });
  // This extraction runs from a second thread while the next statement runs the other one from the
  // test's own thread. Waiting for either first would take away the overlap that the test is
  // about.
  std::future<CommandRun> fresh = std::async(std::launch::async, [&] {
    return karvelt({"extract", "big.bin", "-o", "shared/one"});
  });
  const CommandRun forced = karvelt({"extract", "big.bin", "-o", "shared/two", "--force"});
  const CommandRun made = fresh.get();
  // Cleared after both commands have ended, so links were planted during their whole run. The join
  // comes before the checks, since the thread uses variables of this function and would change the
  // folder while it is being looked at.
  running = false;
  planter.join();

  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(forced.status, 0) << forced.err;
  for (const char* target : {"one", "two"}) {
    EXPECT_FALSE(fs::is_symlink(shared / target));
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both 4 MiB texts on a failure.
    EXPECT_TRUE(read_text(shared / target) == content) << target;
  }
  EXPECT_TRUE(read_text(victim) == "untouched") << "written through a link";
  EXPECT_TRUE(fs::is_symlink(dead_link));
}

// Type, mode, contents or link target of every entry under `root`, by relative path.
std::map<std::string, std::string> describe_tree(const fs::path& root) {
  std::map<std::string, std::string> tree;
  // The iterator lists a link to a folder but does not go into it, so a link is described once, as
  // a link.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat info {};
    ::lstat(entry.path().c_str(), &info);
    // A folder package holds files, not folders: a folder's mode is whatever the unpacking
    // made it, so only its being a folder is compared.
    std::string what = S_ISDIR(info.st_mode) ? "folder" : std::to_string(info.st_mode);
    // The stored target text is noted, not the file it leads to. A restored link with another
    // spelling of the same target therefore counts as a difference.
    if (S_ISLNK(info.st_mode)) what += " -> " + fs::read_symlink(entry.path()).string();
    if (S_ISREG(info.st_mode)) what += " " + read_text(entry.path());
    // Relative paths make two trees under different roots comparable, and the sorted map makes the
    // order in which the folders are read irrelevant.
    tree[entry.path().lexically_relative(root).string()] = what;
  }
  return tree;
}

TEST_F(CliTest, FolderUnpacksToTheSameTree) {
  // The tree has one of each thing a package must keep: nested folders, an executable, a file for
  // the owner alone, a symbolic link and a second name for the same file.
  const fs::path source = work() / "album";
  fs::create_directories(source / "sub/deeper");
  write_text(source / "a.txt", "alpha");
  write_text(source / "sub/run.sh", "#!/bin/sh\n");
  fs::permissions(source / "sub/run.sh", fs::perms(0750));
  write_text(source / "sub/deeper/secret", pseudo_random_bytes(70000, 7));
  fs::permissions(source / "sub/deeper/secret", fs::perms(0600));
  // The target is relative to the folder of the link, so from sub it leads to album/a.txt and
  // holds in the restored tree as well.
  fs::create_symlink("../a.txt", source / "sub/to_a");
  fs::create_hard_link(source / "a.txt", source / "sub/hard_a");

  ASSERT_EQ(karvelt({"publish", "album", "--quiet"}).status, 0);
  const CommandRun unpacked = karvelt({"extract", "album", "--unpack", "restored"});
  ASSERT_EQ(unpacked.status, 0) << unpacked.err;
  // The item file is 8 bytes longer than the data in it, so taking 8 off gives the size of the
  // package that the summary reports.
  const auto package = static_cast<std::int64_t>(fs::file_size(dir() / "data/local/album.aes")) - 8;
  EXPECT_EQ(timeless(unpacked.out), "unpacked album version 1 into " +
                                        (work() / "restored").string() + ": " +
                                        util::human_readable_file_size(package, true) + ", T s\n");
  EXPECT_EQ(describe_tree(work() / "restored/album"), describe_tree(source));
  // Comparing contents cannot tell a hard link from a second copy. A count of 2 shows that a.txt
  // and sub/hard_a are one file again.
  EXPECT_EQ(fs::hard_link_count(work() / "restored/album/a.txt"), 2U);

  // Unpacking again over the same files needs --force.
  const CommandRun again = karvelt({"extract", "album", "--unpack", "restored"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "#Error: will not overwrite existing file " +
                           (work() / "restored/album/a.txt").string() + " (use --force)\n");
  EXPECT_EQ(karvelt({"extract", "album", "--unpack", "restored", "--force"}).status, 0);
}

// One entry of an archive made by hand. The path goes into the archive as it is given, including
// forms that a normal folder publication would not produce.
struct CraftedEntry {
  std::string path;
  std::string symlink;  // empty for a regular file
};

// A gzip-compressed tar archive holding exactly these entries, names unchecked.
void write_crafted_archive(const fs::path& file, const std::vector<CraftedEntry>& entries) {
  // Uses the archive library directly, since these archives need names that lead out of their
  // folder. The entries are written in the given order, which matters where a link has to come
  // before the file that goes through it.
  archive* writer = archive_write_new();
  archive_write_set_format_gnutar(writer);
  archive_write_add_filter_gzip(writer);
  // An ASSERT macro returns from the function it stands in, which is why this helper has no return
  // value. A failure here leaves the helper and marks the test as failed, but does not leave the
  // calling test.
  ASSERT_EQ(archive_write_open_filename(writer, file.c_str()), ARCHIVE_OK);
  for (const CraftedEntry& crafted : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, crafted.path.c_str());
    archive_entry_set_perm(entry, 0644);
    if (crafted.symlink.empty()) {
      archive_entry_set_filetype(entry, AE_IFREG);
      // A tar header carries the size in front of the content, so it is set before the header is
      // written and has to match the one byte that follows.
      archive_entry_set_size(entry, 1);
      archive_write_header(writer, entry);
      archive_write_data(writer, "x", 1);
    } else {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, crafted.symlink.c_str());
      archive_write_header(writer, entry);
    }
    archive_entry_free(entry);
  }
  // Closing writes the end of the tar archive and of the gzip stream; before that the file is
  // incomplete. Freeing the writer comes after it.
  archive_write_close(writer);
  archive_write_free(writer);
}

// The library's own tests try every hostile entry; here the command passes a refusal on and
// leaves the folder as it was, and restores a link to an absolute target as it was archived.
TEST_F(CliTest, UnpackRefusesEntriesThatLandOutsideTheFolderAndKeepsLinks) {
  const fs::path outside = work() / "outside";
  // Four ways out of the folder: a parent path, an absolute path, a file through a link to the
  // parent, and a file through a link to an absolute folder. In the last two the link comes first
  // and it is the entry after it that is refused.
  const struct {
    std::vector<CraftedEntry> entries;
    std::string refused;
  } cases[] = {
      {{{"../escaped", ""}}, "../escaped"},
      {{{outside.string(), ""}}, outside.string()},
      {{{"up", ".."}, {"up/escaped", ""}}, "up/escaped"},
      {{{"x", "/tmp"}, {"x/evil", ""}}, "x/evil"},
  };
  int round = 0;
  for (const auto& crafted : cases) {
    SCOPED_TRACE(crafted.refused);
    // Every round has its own item and folder name, such as crafted1 and target/crafted1, so no
    // round meets an item or a folder of an earlier one.
    const std::string name = "crafted" + std::to_string(++round);
    write_crafted_archive(work() / (name + ".tar.gz"), crafted.entries);
    ASSERT_EQ(karvelt({"publish", name + ".tar.gz", "--name", name}).status, 0);
    const CommandRun run = karvelt({"extract", name, "--unpack", "target/" + name});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.starts_with("#Error: refused archive entry \"" + crafted.refused + "\": "))
        << run.err;
    EXPECT_FALSE(fs::exists(work() / "target"));  // made by the unpack, and removed again
    EXPECT_FALSE(fs::exists(work() / "escaped"));
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_FALSE(fs::exists("/tmp/evil"));
  }

  // The same kinds of link without an entry that goes through them. They write nothing outside the
  // folder, so they are restored with their targets unchanged.
  write_crafted_archive(work() / "links.tar.gz", {{"abs", "/tmp"}, {"out", "../../x"}});
  ASSERT_EQ(karvelt({"publish", "links.tar.gz", "--name", "links"}).status, 0);
  const CommandRun run = karvelt({"extract", "links", "--unpack", "restored"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(fs::read_symlink(work() / "restored/abs"), "/tmp");
  // read_symlink gives the stored text without following it, so the target does not have to exist.
  EXPECT_EQ(fs::read_symlink(work() / "restored/out"), "../../x");
}

TEST_F(CliTest, UnpackOfAPlainFileIsRefused) {
  write_text(work() / "plain.txt", "not an archive");
  // Any file can be published; whether an item holds a folder package shows when it is unpacked,
  // so the refusal comes from the second command.
  ASSERT_EQ(karvelt({"publish", "plain.txt"}).status, 0);
  const CommandRun run = karvelt({"extract", "plain.txt", "--unpack", "x"});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.err.starts_with("#Error: not a folder package: ")) << run.err;
}

// A folder is packed in the node's scratch folder: a source that cannot be written, in a parent
// that cannot be written either (a read-only mount as root, whom modes do not bind), publishes,
// and neither a success nor a failure leaves anything in the user's folders.
TEST_F(CliTest, AReadOnlySourceFolderPublishesAndNothingIsLeftBesideIt) {
  const fs::path locked = work() / "locked";
  fs::create_directories(locked / "docs/sub");
  write_text(locked / "docs/a.txt", "alpha");
  write_text(locked / "docs/sub/b.txt", "beta");
  // Taken before the folders are locked. describe_tree records no folder modes, so locking and
  // unlocking them below makes no difference to the comparison.
  const auto before = describe_tree(locked);
  // Builds the same publish command for both kinds of user. An ordinary user runs it as it is,
  // with the folder modes as the obstacle; for root it is wrapped in a shell that first mounts the
  // folder read-only, where $0 is the folder and $@ the command.
  const auto publish = [&](const std::vector<std::string>& options) {
    std::vector<std::string> texts = {KARVELT_CLI_BINARY, "--node", dir().string(), "publish",
                                      (locked / "docs").string()};
    texts.insert(texts.end(), options.begin(), options.end());
    if (::geteuid() == 0) {
      // A private mount namespace: the read-only bind mount is seen by this command only.
      texts.insert(texts.begin(),
                   {"/usr/bin/unshare", "--mount", "/bin/sh", "-c",
                    "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && "
                    "exec \"$@\"",
                    locked.string()});
    }
    return run_program_in(work(), texts);
  };
  if (::geteuid() != 0) {
    for (const fs::path& folder : {locked / "docs/sub", locked / "docs", locked}) {
      // 0555 leaves the folders readable and searchable, but no entry can be created in them or
      // removed. That is all a publication should need of its source.
      fs::permissions(folder, fs::perms(0555));
    }
  }
  const CommandRun published = publish({"--quiet"});
  EXPECT_EQ(published.status, 0) << published.err;
  // The pattern has an unclosed group, so this publication fails. It shows that the scratch folder
  // is emptied after a failure too, and that no item named other is registered.
  const CommandRun failed = publish({"--name", "other", "--regex", "("});
  EXPECT_EQ(failed.status, 1);
  // Write permission returns before the first ASSERT that could leave the test, since locked
  // folders would get in the way of removing the test folder.
  if (::geteuid() != 0) {
    for (const fs::path& folder : {locked, locked / "docs", locked / "docs/sub"}) {
      fs::permissions(folder, fs::perms(0755));
    }
  }
  EXPECT_EQ(describe_tree(locked), before);
  // is_empty throws for a path that does not exist, so this also shows that the folder was packed
  // here and not beside the source.
  EXPECT_TRUE(fs::is_empty(dir() / "packing"));
  EXPECT_FALSE(store::get_link_dataid_by_name("other"));
  const CommandRun unpacked = karvelt({"extract", "docs", "--unpack", "restored"});
  ASSERT_EQ(unpacked.status, 0) << unpacked.err;
  EXPECT_EQ(read_text(work() / "restored/docs/sub/b.txt"), "beta");
}

// A system folder, seen through a read-only bind mount, published by a user who may write
// neither the folder nor its parent: the package is made in the node folder, and nothing is
// left beside the source or in the user's folders. Needs root for the mount namespace and the
// change of user; the mount ends with the namespace's one process, on every path.
TEST_F(CliTest, AnUnprivilegedUserPublishesASystemFolderFromAReadOnlyMount) {
  // The user and group that the node folder is given to. The same number stands in the setpriv
  // options below and has to change together with it, or the command could not write its own
  // folder.
  constexpr int kNobody = 65534;
  const fs::path source = "/usr/include";
  // Collects the reason for a skip, so that there is one place that skips and the message says
  // what the machine lacks. The last condition tries a mount namespace for real, because being
  // root is not enough in some containers.
  std::string missing;
  if (::geteuid() != 0) {
    missing = "runs as root only (a mount namespace and a change to an unprivileged user)";
  } else if (!fs::is_directory(source) || !fs::exists("/usr/bin/unshare") ||
             !fs::exists("/usr/bin/setpriv")) {
    missing = "needs /usr/include, unshare and setpriv";
  } else if (run_program_in(work(), {"/usr/bin/unshare", "--mount", "/bin/true"}).status != 0) {
    missing = "mount namespaces cannot be made here";
  }
  if (!missing.empty()) GTEST_SKIP() << missing;

  // The user's own node folder, and a copy of the command it can run wherever the build is.
  const fs::path program = dir() / "karvelt";
  fs::copy_file(KARVELT_CLI_BINARY, program);
  const fs::path mount_point = work() / "include";
  fs::create_directory(mount_point);
  // The folder itself comes first and then its content, since the iterator does not list the
  // folder it starts from. lchown changes a link and not its target, so nothing outside the node
  // folder changes owner.
  ASSERT_EQ(::lchown(dir().c_str(), kNobody, kNobody), 0);
  for (const auto& entry : fs::recursive_directory_iterator(dir())) {
    ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
  }
  // The shell mounts while it is still root, and setpriv changes the user afterwards; the other
  // way round the mount would be refused. Both use exec, so the command takes the place of the
  // shell and its status is the one returned.
  const CommandRun published = run_program_in(
      work(), {"/usr/bin/unshare", "--mount", "/bin/sh", "-c",
               "mount --bind /usr/include \"$0\" && mount -o remount,bind,ro \"$0\" && "
               "exec /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups \"$@\"",
               mount_point.string(), program.string(), "--node", dir().string(), "publish",
               mount_point.string(), "--quiet"});
  EXPECT_EQ(published.status, 0) << published.err;
  // The mount went with its namespace: the mount point is as it was, and so is its folder.
  EXPECT_TRUE(fs::is_empty(mount_point));
  std::vector<std::string> work_entries;
  for (const auto& entry : fs::directory_iterator(work())) {
    work_entries.push_back(entry.path().filename().string());
  }
  // The mount point is the one entry that was there before, so a package or temporary left in the
  // user's folder would show as a second name.
  EXPECT_EQ(work_entries, std::vector<std::string>{"include"});
  EXPECT_TRUE(fs::is_empty(dir() / "packing"));

  const CommandRun unpacked = karvelt({"extract", "include", "--unpack", "restored"});
  ASSERT_EQ(unpacked.status, 0) << unpacked.err;
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(source)) {
    // is_regular_file follows links, so a link to a file would pass it; the second test leaves
    // those out.
    if (!entry.is_regular_file() || entry.is_symlink()) continue;
    const fs::path back = work() / "restored/include" / entry.path().lexically_relative(source);
    ASSERT_TRUE(fs::is_regular_file(back)) << back;
    EXPECT_EQ(fs::file_size(back), entry.file_size()) << back;
    ++files;
  }
  // Without this the test would pass for an empty system folder, as the loop above would have had
  // nothing to compare. Sizes are compared for each file and the bytes for one of them.
  EXPECT_GT(files, 0U);
  EXPECT_EQ(read_text(work() / "restored/include/stdio.h"), read_text(source / "stdio.h"));
}

// An item keeps the source it was published from: a file or folder of the same name elsewhere
// replaces it only with --replace, and the same source, however spelt, publishes as before. An
// item published before sources were recorded takes the source of its next publication.
TEST_F(CliTest, ASameNamedSourceElsewhereReplacesTheItemOnlyWhenAsked) {
  for (const char* folder : {"a", "b", "x/docs", "y/docs"}) fs::create_directories(work() / folder);
  write_text(work() / "a/hello.txt", "from a");
  write_text(work() / "b/hello.txt", "from b");
  write_text(work() / "x/docs/f.txt", "from x");
  write_text(work() / "y/docs/f.txt", "from y");
  write_text(work() / "old.txt", "published by an older node");
  write_text(work() / "b/old.txt", "elsewhere");
  {
    // An older node published old.txt without recording its source.
    const fs::path before = fs::current_path();
    // The library call takes its folder as a dot, so the process has to stand in the work folder
    // for it. The directory belongs to the whole test program and is set back right after the
    // call.
    fs::current_path(work());
    // Published through the library, the item gets version 1 but no recorded source. That is why
    // the step for b/old.txt is accepted as version 2 without --replace, and the step after it is
    // refused.
    publish::insert_file("old.txt", ".", "old.txt");
    fs::current_path(before);
  }
  const auto refusal = [&](const std::string& name, const std::string& recorded,
                           const std::string& source) {
    return "#Error: the item [" + name + "] was published from " + (work() / recorded).string() +
           "; --replace publishes " + (work() / source).string() + " in its place\n";
  };
  // The steps build on each other and their order matters. For hello.txt: a gives version 1, b is
  // refused, a path with .. in it that leads to a again changes nothing, --replace makes b version
  // 2, and from then on a is the one refused.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
    std::string item;
    std::int64_t version;
  } steps[] = {
      {{"a/hello.txt"}, 0, "", "hello.txt", 1},
      {{"b/hello.txt"}, 1, refusal("hello.txt", "a/hello.txt", "b/hello.txt"), "hello.txt", 1},
      {{(work() / "b/../a/hello.txt").string()}, 0, "", "hello.txt", 1},  // unchanged
      {{"b/hello.txt", "--replace"}, 0, "", "hello.txt", 2},
      {{"a/hello.txt"}, 1, refusal("hello.txt", "b/hello.txt", "a/hello.txt"), "hello.txt", 2},
      {{"x/docs"}, 0, "", "docs", 1},
      {{"y/docs", "--quiet"}, 1, refusal("docs", "x/docs", "y/docs"), "docs", 1},
      {{"y/docs", "--replace", "--quiet"}, 0, "", "docs", 2},
      {{"b/old.txt"}, 0, "", "old.txt", 2},
      {{"old.txt"}, 1, refusal("old.txt", "b/old.txt", "old.txt"), "old.txt", 2},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.args.front());
    std::vector<std::string> args = {"publish"};
    args.insert(args.end(), step.args.begin(), step.args.end());
    const CommandRun run = karvelt(args);
    EXPECT_EQ(run.status, step.status) << run.out << run.err;
    if (step.status != 0) {
      EXPECT_EQ(run.err, step.err);
    }
    // Read from the database after every step, refused ones included, so a refusal that had still
    // raised the version number would be noticed.
    EXPECT_EQ(store::query_one("SELECT data_version FROM data_owned WHERE name = ?", {step.item}),
              store::Value(step.version));
  }
  const CommandRun extracted = karvelt({"extract", "hello.txt", "-o", "got.txt"});
  ASSERT_EQ(extracted.status, 0) << extracted.err;
  EXPECT_EQ(read_text(work() / "got.txt"), "from b");
}

// Some messages are looked for in out and others in err. The library prints its lines to standard
// output, and the command puts the refusals it makes itself on standard error.
TEST_F(CliTest, PublishPassesTheLibraryLinesAndItsFailures) {
  write_text(work() / "a.txt", "a");
  const CommandRun published = karvelt({"publish", "a.txt", "--verbose"});
  EXPECT_EQ(published.status, 0);
  EXPECT_NE(published.out.find("Name: a.txt\n"), std::string::npos) << published.out;

  // --quiet drops the result lines as well, so an empty output with status 0 is the sign of
  // success here.
  const CommandRun quiet = karvelt({"publish", "a.txt", "--quiet"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out, "");

  const CommandRun bad_name = karvelt({"publish", "a.txt", "--name", ".."});
  EXPECT_EQ(bad_name.status, 1);
  EXPECT_TRUE(bad_name.out.starts_with("#Error: cannot use the data name [..]")) << bad_name.out;

  const CommandRun missing = karvelt({"publish", "nothing.txt"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "#Error: cannot find " + (work() / "nothing.txt").string() + "\n");

  const CommandRun regex_on_file = karvelt({"publish", "a.txt", "--regex", "x"});
  EXPECT_EQ(regex_on_file.status, 1);
  EXPECT_EQ(regex_on_file.err, "#Error: --regex applies to folders only\n");

  // `a\b` is one file name here; the library would read the backslash as a separator and
  // publish the different file a/b.
  fs::create_directory(work() / "a");
  // The file a/b has to exist. If the backslash were read as a separator, the command would find
  // it and succeed with the wrong content instead of failing by luck.
  write_text(work() / "a/b", "another file");
  write_text(work() / "a\\b", "the file meant");
  const CommandRun backslash = karvelt({"publish", "a\\b", "--name", "meant"});
  EXPECT_EQ(backslash.status, 1);
  EXPECT_EQ(backslash.err, "#Error: cannot publish " + (work() / "a\\b").string() +
                               ": a backslash in a file or folder name is not supported\n");
  EXPECT_FALSE(store::get_link_dataid_by_name("meant"));

  // Names ending in _tr belong to the registry files that the command publishes beside an item, as
  // a registry refresh does with a.txt_tr, so a user's item may not take one.
  const CommandRun companion = karvelt({"publish", "a.txt", "--name", "a_tr"});
  EXPECT_EQ(companion.status, 1);
  EXPECT_TRUE(companion.out.starts_with("#Error: cannot use the data name [a_tr]"))
      << companion.out;
  EXPECT_FALSE(store::get_link_dataid_by_name("a_tr"));
}

// An empty name is a mistake on the command line, never a reason to take the next argument
// for the name.
TEST_F(CliTest, PublishRefusesAnEmptyName) {
  write_text(work() / "a.txt", "a");
  // Three spellings that leave the name empty. In the second one --quiet stands where the value
  // belongs, and it must not become the item's name.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"publish", "a.txt", "--name=", "--quiet"},
        std::vector<std::string>{"publish", "a.txt", "--name", "--quiet"},
        std::vector<std::string>{"publish", "a.txt", "--name", ""}}) {
    const CommandRun run = karvelt(args);
    // Status 2 stands for a mistake on the command line, found before any work is done, and 1 for
    // a command that was understood and failed.
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "karvelt: --name: an item name cannot be empty\n");
  }
  EXPECT_FALSE(store::get_link_dataid_by_name("--quiet"));
  EXPECT_EQ(store::query_one("SELECT COUNT(*) FROM data_owned"), store::Value(std::int64_t{0}));
  // A name may begin with a dash when it is joined to the option by an equals sign, as it cannot
  // be mistaken for an option there.
  EXPECT_EQ(karvelt({"publish", "a.txt", "--name=-dash-"}).status, 0);
  EXPECT_TRUE(store::get_link_dataid_by_name("-dash-"));
}

// ---- Settings -----------------------------------------------------------------------------

TEST_F(CliTest, ConfigSetStoresEachKindInItsTable) {
  EXPECT_EQ(karvelt({"config", "set", "port", "20000"}).out, "port = 20000\n");
  EXPECT_EQ(karvelt({"config", "set", "ip", "2001:db8::1"}).status, 0);
  EXPECT_EQ(karvelt({"config", "set", "unsecure_nick_name", "Bob"}).status, 0);

  EXPECT_EQ(karvelt({"config", "get", "port"}).out, "20000\n");
  EXPECT_EQ(karvelt({"config", "get", "ip"}).out, "2001:db8::1\n");
  // Read through the library as well: port comes back as an integer and the nickname as text,
  // which the printed lines of the command cannot show.
  EXPECT_EQ(store::get_configuration_value("port"), store::Setting(std::int64_t{20000}));
  EXPECT_EQ(store::get_configuration_value("unsecure_nick_name"), store::Setting("Bob"));

  const CommandRun list = karvelt({"config", "list"});
  EXPECT_EQ(list.status, 0);
  EXPECT_NE(list.out.find("exclude_ip_list = nothing\n"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("port = 20000\n"), std::string::npos);
}

TEST_F(CliTest, ConfigSetRefusesWhatIsNoSettingOrOfTheWrongKind) {
  // The limits are tried one step outside, 0 and 65536 for a port from 1 to 65535. A number with a
  // unit behind it, an empty value, a host name and an address part of 256 are refused whole, not
  // read as far as they make sense.
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"colour", "red"}, "[colour] is not a setting of the node (karvelt config list shows them)"},
      {{"port", "0"}, "setting port takes a port from 1 to 65535, not [0]"},
      {{"port", "65536"}, "setting port takes a port from 1 to 65535, not [65536]"},
      {{"listen_timeout_seconds", "5s"},
       "setting listen_timeout_seconds takes a whole number, not [5s]"},
      {{"port", ""}, "setting port takes a whole number, not []"},
      {{"ip", "my.host"}, "setting ip takes an IPv4 or IPv6 address, not [my.host]"},
      {{"ip", "1.2.3.256"}, "setting ip takes an IPv4 or IPv6 address, not [1.2.3.256]"},
      {{"exclude_ip_list", "("},
       "setting exclude_ip_list takes an RE2 pattern, not [(]: missing ): ("},
  };
  for (const auto& refused : cases) {
    std::vector<std::string> args = {"config", "set"};
    args.insert(args.end(), refused.args.begin(), refused.args.end());
    const CommandRun run = karvelt(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "#Error: " + refused.error + "\n");
  }
  // After all the refusals the defaults are still in place, so a refused value is not stored first
  // and complained about later.
  EXPECT_EQ(store::get_configuration_value("port"), store::Setting(std::int64_t{46000}));
  EXPECT_EQ(store::get_configuration_value("ip"), store::Setting("127.0.0.1"));
  EXPECT_EQ(store::get_exclude_ip_list(), std::vector<std::string>{"nothing"});
}

// A stored 0 is a limit of 0 and an empty text a value: shown as stored, never as "not set".
TEST_F(CliTest, ConfigShowsAStoredZeroAndAnEmptyText) {
  EXPECT_EQ(karvelt({"config", "set", "max_storage_space_other_mb", "0"}).out,
            "max_storage_space_other_mb = 0\n");
  EXPECT_EQ(karvelt({"config", "set", "unsecure_nick_name", ""}).status, 0);
  const CommandRun zero = karvelt({"config", "get", "max_storage_space_other_mb"});
  EXPECT_EQ(zero.status, 0);
  EXPECT_EQ(zero.out, "0\n");
  const CommandRun empty = karvelt({"config", "get", "unsecure_nick_name"});
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, "\n");
  const std::string list = karvelt({"config", "list"}).out;
  // The newline in front ties the search to the start of a line, so a longer setting name that
  // ends the same way cannot match.
  EXPECT_NE(list.find("\nmax_storage_space_other_mb = 0\n"), std::string::npos) << list;
  EXPECT_NE(list.find("\nunsecure_nick_name = \n"), std::string::npos) << list;
}

// A bound of our own that no row holds shows the default the node uses, and takes a value.
TEST_F(CliTest, ConfigShowsAnOwnSettingAtItsDefaultUntilSet) {
  // The reading comes before the setting is ever stored, so the answer has to come from the
  // command's own knowledge of the default.
  EXPECT_EQ(karvelt({"config", "get", "max_conversations"}).out, "64\n");
  EXPECT_NE(karvelt({"config", "list"}).out.find("\nmax_conversations_per_ip = 4\n"),
            std::string::npos);
  EXPECT_EQ(karvelt({"config", "set", "read_wait_limit_ms", "5000"}).out,
            "read_wait_limit_ms = 5000\n");
  EXPECT_EQ(karvelt({"config", "get", "read_wait_limit_ms"}).out, "5000\n");
}

// ---- Health check -------------------------------------------------------------------------

// The names of the checks that failed.
std::vector<std::string> failed_checks(const nlohmann::json& report) {
  // Works on the document of check --json. The order of the names is that of the report, so the
  // results can be compared as lists.
  std::vector<std::string> failed;
  for (const auto& check : report["checks"]) {
    if (!check["ok"].get<bool>()) failed.push_back(check["name"]);
  }
  return failed;
}

TEST_F(CliTest, CheckFindsWhatNeedsAttention) {
  write_text(work() / "a.txt", "a");
  ASSERT_EQ(karvelt({"publish", "a.txt"}).status, 0);
  const std::int64_t item_id = *store::get_link_dataid_by_name("a.txt");
  // With no copies wanted, the item cannot be short of them. Otherwise the report would end with
  // the sentence about items with fewer copies than wanted and not with the plain one expected
  // below.
  store::set_wanted_fingers(item_id, 0);
  // A node holding a copy of the current version: the way to bring a lost item file back.
  store::insert_node("10.0.0.1", std::int64_t{46001}, "holder-key");
  store::insert_finger(store::get_nodeid("holder-key"), item_id);
  const std::int64_t finger = *store::get_finger_id(store::get_nodeid("holder-key"), item_id);
  // The node has to be healthy before the first damage. If it were not, the cases below would find
  // more than the one failed check they expect.
  const CommandRun healthy = karvelt({"check"});
  EXPECT_EQ(healthy.status, 0) << healthy.out;
  EXPECT_TRUE(healthy.out.ends_with("The node is healthy.\n"));

  const std::string own_public = read_text(dir() / "public_key");
  // The public key of another pair is well-formed but does not belong to the secret key of this
  // node, so the fault is the mismatch and not an unreadable file.
  const std::string other_public = testing::test_key_pair(4096).pubkey;
  const fs::path item = dir() / "data/local/a.txt.aes";
  const fs::path leftover = dir() / "data/local/a.txt.aes.99.tmp";
  const std::string reception = "data/1/b.aes.3.tmp";
  // The process id in this name is larger than Linux ever gives out, where the limit is 4,194,304,
  // so the restore it names cannot be taken for one still running.
  const std::string restore = "data/local/.a.txt.aes.tmp-2147483600-0123456789abcdef";
  // Each case damages one thing and knows how to undo it. The lines of the check are compared
  // where a case gives them; the default of an empty list lets the others leave them out.
  const struct {
    std::string check;
    std::function<void()> damage;
    std::function<void()> repair;
    std::vector<std::string> problems = {};  // the check's lines, where the case pins them
  } cases[] = {
      {"item_files",
       [&] { fs::rename(item, dir() / "aside"); },
       [&] { fs::rename(dir() / "aside", item); },
       {"the item file of [a.txt] is missing (" + item.string() +
        "): restore it with karvelt restore --from 10.0.0.1:46001, a node holding its current "
        "version (karvelt fingers a.txt lists them all)"}},
      // The copy failed its last audit; a later audit that passes clears it.
      {"audits",
       [&] { store::update_finger_data_integrity_quality(finger, false); },
       [&] { store::update_finger_data_integrity_quality(finger, true); },
       {"the copy of [a.txt] version 1 at 10.0.0.1:46001 failed its last audit: audit that node "
        "again, and exchange with others for copies elsewhere"}},
      {"identity_key_pair", [&] { write_text(dir() / "public_key", other_public); },
       [&] { write_text(dir() / "public_key", own_public); }},
      {"file_modes", [&] { fs::permissions(dir() / "karvelt.db", fs::perms(0644)); },
       [&] { fs::permissions(dir() / "karvelt.db", fs::perms(0600)); }},
      {"interrupted_publications", [&] { write_text(leftover, "left over"); },
       [&] { fs::remove(leftover); }},
      // What a killed folder packing left in the scratch folder, its marker unlocked.
      {"interrupted_publications",
       [&] {
         // The marker beside the package is a plain file that no process has locked, which is how
         // a packing that was killed differs from one at work.
         fs::create_directories(dir() / "packing");
         write_text(dir() / "packing/docs.tar.gz", "half a package");
         write_text(dir() / "packing/.docs.tar.gz.packing", "");
       },
       [&] { fs::remove_all(dir() / "packing"); },
       {"an interrupted folder packing left packing/docs.tar.gz: the next folder publication "
        "removes it",
        "an interrupted folder packing left packing/.docs.tar.gz.packing: the next folder "
        "publication removes it"}},
      // What a killed reception of a peer's copy and a killed restore (of a process long gone)
      // left.
      {"interrupted_copies",
       [&] {
         fs::create_directories(dir() / "data/1");
         write_text(dir() / reception, "left over");
         write_text(dir() / restore, "left over");
       },
       [&] {
         fs::remove(dir() / reception);
         fs::remove(dir() / restore);
       }},
  };
  // Damage, check and repair in turn on one node. Exactly one failed check is expected each time,
  // which shows both that a fault does not spill over to other checks and that the repair of the
  // round before was complete.
  for (const auto& fault : cases) {
    SCOPED_TRACE(fault.check);
    fault.damage();
    const CommandRun run = karvelt({"check", "--json"});
    EXPECT_EQ(run.status, 1);
    const nlohmann::json report = nlohmann::json::parse(run.out);
    EXPECT_FALSE(report["healthy"].get<bool>());
    EXPECT_EQ(failed_checks(report), std::vector<std::string>{fault.check});
    for (const auto& check : report["checks"]) {
      if (check["name"] == fault.check && !fault.problems.empty()) {
        EXPECT_EQ(check["problems"], nlohmann::json(fault.problems));
      }
    }
    // Compared here and not in the table, as this check is expected to be the last one of the
    // report. The two kinds of leftover are settled by different commands, and the lines say
    // which.
    if (fault.check == "interrupted_copies") {
      EXPECT_EQ(report["checks"].back()["problems"],
                nlohmann::json::array(
                    {"an interrupted reception of a peer's copy left " + reception +
                         ": the next exchange settles it",
                     "an interrupted restore left " + restore + ": the next restore removes it"}));
    }
    if (fault.check == "file_modes") {
      const std::string db = (dir() / "karvelt.db").string();
      for (const auto& check : report["checks"]) {
        if (check["name"] != fault.check) continue;
        // The advice names the file twice, first as the finding and then inside the chmod command,
        // so that it can be copied as it stands.
        EXPECT_EQ(check["problems"], nlohmann::json::array({db +
                                                            " can be read or written by others "
                                                            "(mode 0644): run chmod 600 " +
                                                            db}));
      }
    }
    fault.repair();
  }
  // After the last repair the node is healthy again, so none of the damages left a lasting trace.
  EXPECT_EQ(karvelt({"check"}).status, 0);
}

// Fewer copies than wanted is what a new node has: a warning, exit 0, unless --strict. Copies of
// older versions are counted apart, and do not count.
TEST_F(CliTest, CheckWarnsOfItemsShortOfCopiesWorstFirstAndFailsOnlyWhenStrict) {
  for (const char* name : {"few", "many"}) {
    write_text(work() / name, name);
    ASSERT_EQ(karvelt({"publish", name}).status, 0);
  }
  const std::int64_t few = *store::get_link_dataid_by_name("few");
  const std::int64_t many = *store::get_link_dataid_by_name("many");
  // The item few wants two copies, while many keeps the default of ten. That makes many the worse
  // one with ten missing against two, and it has to be listed first.
  store::set_wanted_fingers(few, 2);
  store::insert_node("10.0.0.1", std::int64_t{46001}, "holder-key");
  // The copy is registered while many is at version 1. Publishing the changed file afterwards
  // makes version 2, which turns the copy into one of an older version: 0 of 10, and 1 stale.
  store::insert_finger(store::get_nodeid("holder-key"), many);
  write_text(work() / "many", "many, version 2");
  ASSERT_EQ(karvelt({"publish", "many"}).status, 0);
  // The same lines are expected in both modes. Just the word in front and the closing sentence
  // depend on --strict.
  const std::string lines =
      "fingers\n"
      "  - [many] has 0 of 10 wanted copies of its current version, and 1 of older versions\n"
      "  - [few] has 0 of 2 wanted copies of its current version\n";
  const struct {
    std::vector<std::string> args;
    int status;
    std::string ending;
  } cases[] = {
      {{"check"},
       0,
       "warning  " + lines +
           "The node is healthy; some items have fewer copies than wanted: exchange with other "
           "nodes.\n"},
      {{"check", "--strict"}, 1, "PROBLEM  " + lines + "The node needs attention.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const CommandRun run = karvelt(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_TRUE(run.out.ends_with(c.ending)) << run.out;
    std::vector<std::string> json = c.args;
    json.push_back("--json");
    const CommandRun document = karvelt(json);
    EXPECT_EQ(document.status, c.status);
    const nlohmann::json report = nlohmann::json::parse(document.out);
    EXPECT_EQ(report["healthy"], c.status == 0);
    // Comparing parsed documents ignores the order of the keys in an object but not the order of
    // the list, so the worst item still has to come first.
    EXPECT_EQ(report["under_replicated"],
              nlohmann::json::parse(R"([{"name":"many","fingers":0,"stale":1,"wanted":10},
                                        {"name":"few","fingers":0,"stale":0,"wanted":2}])"));
    // The shortage has its own list in the document and is no failed check, even when --strict
    // turns the status to 1.
    EXPECT_TRUE(failed_checks(report).empty());
  }
}

// ---- State of the node ---------------------------------------------------------------------

TEST_F(CliTest, StatusNodesAndFingersGiveTheSameFactsAsJson) {
  write_text(work() / "a.txt", "a");
  ASSERT_EQ(karvelt({"publish", "a.txt"}).status, 0);
  store::insert_node("10.0.0.1", std::int64_t{46001}, "good-node-key");
  // One port is given as a number and the other as text. The document shows a port as text in
  // either case, as the check on 46001 below tells.
  store::insert_node("10.0.0.2", "46002", "silent-node-key");
  const std::int64_t good = store::get_nodeid("good-node-key");
  // Records one successful connection, which makes 1 try and 0 fails. The rate is 10000 hundredths
  // of a percent, so the listing shows 100.0, the second decimal being dropped when it is 0.
  store::update_node_quality(good, true);
  store::insert_finger(good, *store::get_link_dataid_by_name("a.txt"));

  const CommandRun text = karvelt({"status"});
  EXPECT_EQ(text.status, 0);
  EXPECT_TRUE(text.out.starts_with("Owned data: 1\n")) << text.out;
  EXPECT_NE(text.out.find("Node: address=10.0.0.1:46001 tries/fails: 1/0 [100.0% success]"),
            std::string::npos);

  const nlohmann::json status = nlohmann::json::parse(karvelt({"status", "--json"}).out);
  EXPECT_EQ(status["owned"][0]["name"], "a.txt");
  EXPECT_EQ(status["owned"][0]["fingers"], 1);
  EXPECT_EQ(status["owned"][0]["size"], 9);  // the random prefix and one byte
  EXPECT_EQ(status["shared"], nlohmann::json::parse(R"({"count":0,"size":0})"));
  EXPECT_EQ(status["nodes"]["good"].size(), 1U);
  EXPECT_EQ(status["nodes"]["good"][0]["port"], "46001");
  EXPECT_EQ(status["nodes"]["never_connected"][0]["ip"], "10.0.0.2");
  // The document of nodes is the same object that status holds under that key, so the two commands
  // cannot drift apart unnoticed.
  EXPECT_EQ(nlohmann::json::parse(karvelt({"nodes", "--json"}).out), status["nodes"]);

  // Kept from before the failed audit, to be compared with the listing after it.
  const std::string fingers_text = karvelt({"fingers", "a.txt"}).out;
  store::update_finger_data_integrity_quality(
      *store::get_finger_id(good, *store::get_link_dataid_by_name("a.txt")), false);
  // The integrity checks show in the document only; the listing stays as it was.
  EXPECT_EQ(karvelt({"fingers", "a.txt"}).out, fingers_text);
  const nlohmann::json fingers = nlohmann::json::parse(karvelt({"fingers", "a.txt", "--json"}).out);
  EXPECT_EQ(fingers["fingers"][0]["nodeid"], good);
  EXPECT_EQ(fingers["fingers"][0]["version"], 1);
  EXPECT_EQ(fingers["fingers"][0]["data_integrity_tries"], 1);
  EXPECT_EQ(fingers["fingers"][0]["data_integrity_fails"], 1);

  // The text listing reports an unknown name as one of its ordinary lines on standard output. With
  // --json that stream is reserved for the document, so the message goes to standard error; the
  // status is 1 in both.
  const CommandRun unknown_text = karvelt({"fingers", "nothing"});
  EXPECT_EQ(unknown_text.status, 1);
  EXPECT_EQ(unknown_text.out, "Unknown data: nothing\n");
  const CommandRun unknown_json = karvelt({"fingers", "nothing", "--json"});
  EXPECT_EQ(unknown_json.status, 1);
  EXPECT_EQ(unknown_json.err, "#Error: no owned data named [nothing]\n");
}

// The data's size comes from the version's record, so it stays known while the item file is
// missing; the text listing of status keeps its columns.
TEST_F(CliTest, StatusAndCheckGiveTheDataSizeBesideTheItemFiles) {
  write_text(work() / "six.txt", "sixsix");
  write_text(work() / "empty", "");
  ASSERT_EQ(karvelt({"publish", "six.txt"}).status, 0);
  ASSERT_EQ(karvelt({"publish", "empty"}).status, 0);
  const std::string listing = karvelt({"status"}).out;
  // The missing state comes second because it deletes the item file, and the rounds share one
  // node. An item file is 8 bytes longer than its data, hence 14 for six bytes and 8 for the empty
  // file.
  const struct {
    const char* state;
    nlohmann::json six;  // size and data_size of six.txt
    std::string check_line;
  } cases[] = {
      {"in place",
       {{"size", 14}, {"data_size", 6}},
       "item     [six.txt] version 1: 6 B of data, item file 14 B, published D UTC\n"},
      {"missing",
       {{"size", nullptr}, {"data_size", 6}},
       "item     [six.txt] version 1: 6 B of data, item file missing, published D UTC\n"},
  };
  const std::regex date(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    // Only six.txt loses its file. The empty item stays as it was, so the same expectation serves
    // for it in both rounds.
    if (std::string_view(c.state) == "missing") {
      fs::remove(dir() / "data/local/six.txt.aes");
    } else {
      EXPECT_EQ(karvelt({"status"}).out, listing);
    }
    const nlohmann::json status = nlohmann::json::parse(karvelt({"status", "--json"}).out);
    const nlohmann::json check = nlohmann::json::parse(karvelt({"check", "--json"}).out);
    const nlohmann::json empty = {{"size", 8}, {"data_size", 0}};
    // Index 0 is six.txt and index 1 the empty item, the order in which they were published.
    for (std::size_t i = 0; i < 2; ++i) {
      const nlohmann::json& want = i == 0 ? c.six : empty;
      EXPECT_EQ(status["owned"][i]["size"], want["size"]);
      EXPECT_EQ(status["owned"][i]["data_size"], want["data_size"]);
      EXPECT_EQ(check["items"][i]["size"], want["size"]);
      EXPECT_EQ(check["items"][i]["data_size"], want["data_size"]);
      EXPECT_EQ(check["items"][i]["version"], 1);
      // regex_match has to cover the whole text, so the date may have nothing before or after it.
      // The value itself depends on the clock, and the two commands are compared with each other
      // for it.
      EXPECT_TRUE(std::regex_match(status["owned"][i]["published"].get<std::string>(), date))
          << status;
      EXPECT_EQ(check["items"][i]["published"], status["owned"][i]["published"]);
    }
    const std::string text = std::regex_replace(karvelt({"check"}).out, date, "D");
    EXPECT_TRUE(text.starts_with(c.check_line + "item     [empty] version 1: 0 B of data, "
                                                "item file 8 B, published D UTC\n"))
        << text;
  }
}

// Counters that fit no class (more fails than tries, or no value) are in neither document;
// both take their rows and classes from one query.
TEST_F(CliTest, NodesTextAndJsonClassTheOddRowsAlike) {
  struct NodeCase {
    const char* ip;
    store::Value tries;
    store::Value fails;
  };
  // A value without content stands for NULL in the database. In SQL a comparison with NULL is not
  // true, so a row without a tries or fails value drops out of a class that compares the two.
  const store::Value none;
  const std::vector<NodeCase> cases = {
      {"10.0.0.1", std::int64_t{2}, std::int64_t{1}},  // good
      {"10.0.0.2", std::int64_t{1}, std::int64_t{1}},  // new or bad
      {"10.0.0.3", std::int64_t{0}, std::int64_t{0}},  // never connected
      {"10.0.0.4", std::int64_t{1}, std::int64_t{3}},  // more fails than tries: none
      {"10.0.0.5", none, std::int64_t{0}},             // no tries value: none
      {"10.0.0.6", std::int64_t{3}, none},             // no fails value: none
      {"10.0.0.7", none, none},                        // none
      {"10.0.0.8", std::int64_t{0}, none},             // no tries: never connected
      {"10.0.0.9", std::int64_t{0}, std::int64_t{2}},  // no tries: never connected
  };
  for (const NodeCase& node : cases) {
    // insert_node takes no counters, so the odd combinations are written straight into the row
    // afterwards.
    store::insert_node(node.ip, std::int64_t{46000}, std::string("key-") + node.ip);
    store::update("UPDATE node SET connection_tries = ?, connection_fails = ? WHERE ip = ?",
                  {node.tries, node.fails, std::string(node.ip)});
  }
  const nlohmann::json json = nlohmann::json::parse(karvelt({"nodes", "--json"}).out);
  const auto ips = [&json](const char* node_class) {
    std::vector<std::string> listed;
    for (const nlohmann::json& node : json[node_class]) listed.push_back(node["ip"]);
    return listed;
  };
  EXPECT_EQ(ips("good"), std::vector<std::string>{"10.0.0.1"});
  EXPECT_EQ(ips("new_or_bad"), std::vector<std::string>{"10.0.0.2"});
  EXPECT_EQ(ips("never_connected"), (std::vector<std::string>{"10.0.0.3", "10.0.0.8", "10.0.0.9"}));
  // The text listing counts the same classes and lists the same good nodes.
  const std::string text = karvelt({"nodes"}).out;
  // Cuts out the number between a heading and the next blank. A heading that is not there gives
  // the word absent, which makes a failure readable.
  const auto count_after = [&text](std::string_view heading) {
    const std::size_t at = text.find(heading);
    return at == std::string::npos
               ? std::string("absent")
               : text.substr(at + heading.size(),
                             text.find(' ', at + heading.size()) - at - heading.size());
  };
  EXPECT_EQ(count_after("Good nodes: "), std::to_string(json["good"].size()));
  EXPECT_EQ(count_after("New or bad nodes: "), std::to_string(json["new_or_bad"].size()));
  EXPECT_EQ(count_after("Never connected to nodes: "),
            std::to_string(json["never_connected"].size()));
  // With 2 tries and 1 fail the rate is 5000 hundredths of a percent, shown as 50.0. The text has
  // to end here, so none of the odd rows may follow the one good node.
  EXPECT_TRUE(text.ends_with(
      "\nGood nodes:\nNode: address=10.0.0.1:46000 tries/fails: 2/1 [50.0% success]\n"))
      << text;
  EXPECT_EQ(json["never_connected"][1]["connection_fails"], nullptr);
}

TEST_F(CliTest, RegistryRefreshShowAndVerify) {
  write_text(work() / "a.txt", "a");
  ASSERT_EQ(karvelt({"publish", "a.txt"}).status, 0);
  // Nothing has written the registry of the new item yet, so verify finds it out of date and says
  // which command helps.
  const CommandRun stale = karvelt({"registry", "verify", "a.txt"});
  EXPECT_EQ(stale.status, 1);
  EXPECT_EQ(stale.out,
            "The registry of [a.txt] does not list its current holders: run karvelt registry "
            "refresh a.txt\n");

  EXPECT_EQ(karvelt({"registry", "refresh", "a.txt"}).status, 0);
  // The refresh publishes the two registry files as items of their own, named after the item with
  // _tr and _sub added.
  EXPECT_TRUE(store::get_link_dataid_by_name("a.txt_tr"));
  EXPECT_TRUE(store::get_link_dataid_by_name("a.txt_sub"));
  const CommandRun current = karvelt({"registry", "verify", "a.txt"});
  EXPECT_EQ(current.status, 0);
  EXPECT_EQ(current.out, "The registry of [a.txt] lists its current holders.\n");

  const nlohmann::json shown =
      nlohmann::json::parse(karvelt({"registry", "show", "a.txt", "--json"}).out);
  const nlohmann::json& translation = shown["translation_file"];
  EXPECT_TRUE(translation["exists"].get<bool>());
  // No other node holds a copy, so this node is the sole holder, with its default address and port
  // and the key from its own key file.
  ASSERT_EQ(translation["holders"].size(), 1U);
  EXPECT_EQ(translation["holders"][0]["ip"], "127.0.0.1");
  EXPECT_EQ(translation["holders"][0]["port"], "46000");
  EXPECT_EQ(translation["holders"][0]["pubkey"], read_text(dir() / "public_key"));

  EXPECT_EQ(karvelt({"registry", "refresh", "nothing"}).err,
            "#Error: no owned data named [nothing]\n");
}

TEST_F(CliTest, RegistryRefreshLeavesAUsersCompanionNamedItemAlone) {
  write_text(work() / "a.txt", "a");
  ASSERT_EQ(karvelt({"publish", "a.txt"}).status, 0);
  // Published before such names were kept for the registry.
  write_text(dir() / "mine", "the user's own");
  // Published through the library, since the command itself refuses such a name. The user's item
  // now occupies a name that the refresh would need.
  publish::insert_our_data("a.txt_sub", dir().string(), "mine");
  const CommandRun refused = karvelt({"registry", "refresh", "a.txt"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("#Error: cannot refresh the registry files of [a.txt]"),
            std::string::npos)
      << refused.out;
  // The missing folder and the missing a.txt_tr show that the refusal came before the first of the
  // two files was written, not between them.
  EXPECT_FALSE(fs::exists(dir() / "trans"));
  EXPECT_FALSE(store::get_link_dataid_by_name("a.txt_tr"));
}

// A FIFO in place of a registry file is refused at once, by name, instead of waiting for a
// writer that never comes.
TEST_F(CliTest, RegistryCommandsRefuseAFileThatIsNotARegularFile) {
  write_text(work() / "a.txt", "a");
  ASSERT_EQ(karvelt({"publish", "a.txt"}).status, 0);
  fs::create_directory(dir() / "trans");
  // Opening a FIFO for reading waits until somebody opens it for writing. A command that opened
  // the file without looking at its type would stand still here and the test would not end.
  ASSERT_EQ(::mkfifo((dir() / "trans/a.txt_tr.atf").c_str(), 0600), 0);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"registry", "show", "a.txt"},
        std::vector<std::string>{"registry", "show", "a.txt", "--json"},
        std::vector<std::string>{"registry", "verify", "a.txt"}}) {
    const CommandRun run = karvelt(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.starts_with("#Error: ")) << run.err;
    EXPECT_NE(run.err.find("trans/a.txt_tr.atf"), std::string::npos) << run.err;
  }
}

// A name stored before names had to be UTF-8 must not take down the node's JSON documents.
TEST_F(CliTest, JsonDocumentsSurviveANameThatIsNotUtf8) {
  // The byte ff occurs nowhere in valid UTF-8. The row is inserted by a plain statement, past the
  // rules for names that publishing applies.
  const std::string bad = "bad\xff";
  store::insert("INSERT INTO data_owned (name, key, iv, next_safe_iv) VALUES (?, 'k', 0, 0)",
                {bad});
  const std::vector<std::vector<std::string>> commands = {{"status", "--json"},
                                                          {"check", "--json"},
                                                          {"fingers", bad, "--json"},
                                                          {"registry", "show", bad, "--json"}};
  for (const auto& args : commands) {
    SCOPED_TRACE(args.front());
    const CommandRun run = karvelt(args);
    EXPECT_EQ(run.err, "");
    const nlohmann::json document = nlohmann::json::parse(run.out);
    // The three bytes ef bf bd are U+FFFD, the character that marks undecodable input. dump()
    // throws for invalid UTF-8, so reaching the comparison already shows that the document is
    // well-formed.
    EXPECT_NE(document.dump().find("bad\xef\xbf\xbd"), std::string::npos) << run.out;
  }
}

// ---- Recovery bundles ----------------------------------------------------------------------

TEST_F(CliTest, ARecoveryBundleMakesTheNodeAgainInAnotherFolder) {
  write_text(work() / "a.txt", "precious");
  ASSERT_EQ(karvelt({"publish", "a.txt"}).status, 0);
  write_text(work() / "pass", "correct horse battery\n");
  const fs::path bundle = work() / "node.bundle";
  const CommandRun exported =
      karvelt({"recovery", "export", "node.bundle", "--passphrase-file", "pass"});
  EXPECT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(timeless(exported.out),
            "exported " + bundle.string() + ": 1 item, 0 fingers, 0 nodes, T s\n");

  // This folder does not exist yet. The import has to make it, with a database and the identity
  // from the bundle, which is why the first run reports a node made and the later ones do not.
  const fs::path again = dir() / "again";
  const std::vector<std::string> import = {"--node",      again.string(),      "recovery", "import",
                                           "node.bundle", "--passphrase-file", "pass"};
  const CommandRun made = run_in(work(), import);
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(timeless(made.out), "Made the node of the bundle's identity in " + again.string() +
                                    "\nimported " + bundle.string() +
                                    ": 1 item added, 0 already here, 0 fingers, 0 nodes, T s\n");
  EXPECT_EQ(read_text(again / "public_key"), read_text(dir() / "public_key"));
  // The bundle carries the record of the item but not its encrypted file, so the file is brought
  // over by hand. Extracting it then proves that the key came across with the record.
  fs::copy(dir() / "data" / "local" / "a.txt.aes", again / "data" / "local" / "a.txt.aes");
  EXPECT_EQ(run_in(work(), {"--node", again.string(), "extract", "a.txt", "-o", "back"}).status, 0);
  EXPECT_EQ(read_text(work() / "back"), "precious");
  std::vector<std::string> import_json = import;
  import_json.push_back("--json");
  nlohmann::json document = nlohmann::json::parse(run_in(work(), import_json).out);
  // The duration differs from run to run and is taken out; everything else in the document is
  // compared exactly.
  document.erase("seconds");
  // Importing the same bundle a second time adds nothing: the item counts as present, and
  // made_node is null because the node was there already.
  EXPECT_EQ(document, nlohmann::json({{"file", bundle.string()},
                                      {"made_node", nullptr},
                                      {"items_added", 0},
                                      {"items_present", 1},
                                      {"fingers", 0},
                                      {"nodes", 0}}));
  // The node made again knows where its item came from.
  fs::create_directory(work() / "elsewhere");
  write_text(work() / "elsewhere" / "a.txt", "another file");
  const CommandRun other_source =
      run_in(work(), {"--node", again.string(), "publish", "elsewhere/a.txt"});
  EXPECT_EQ(other_source.status, 1);
  EXPECT_EQ(other_source.err, "#Error: the item [a.txt] was published from " +
                                  (work() / "a.txt").string() + "; --replace publishes " +
                                  (work() / "elsewhere" / "a.txt").string() + " in its place\n");
  EXPECT_EQ(
      timeless(run_in(work(), import).out),
      "imported " + bundle.string() + ": 0 items added, 1 already here, 0 fingers, 0 nodes, T s\n");

  write_text(work() / "wrong", "not the passphrase\n");
  const CommandRun wrong = run_in(work(), {"--node", (dir() / "other").string(), "recovery",
                                           "import", "node.bundle", "--passphrase-file", "wrong"});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_TRUE(wrong.err.starts_with("#Error: [" + bundle.string() + "] cannot be opened"))
      << wrong.err;
  // Looks into the folder given for the new node. A bundle that cannot be opened must leave no
  // database or key file of a half-made node there.
  EXPECT_TRUE(fs::is_empty(dir() / "other"));

  const CommandRun unreadable = karvelt({"recovery", "export", "b", "--passphrase-file", "none"});
  EXPECT_EQ(unreadable.status, 1);
  EXPECT_EQ(unreadable.err,
            "#Error: cannot read the passphrase file " + (work() / "none").string() + "\n");
  // Run in a session without a terminal, so the command has nowhere to ask. It has to say so and
  // name the two options instead of waiting.
  const CommandRun no_terminal =
      run_in(work(), {"--node", dir().string(), "recovery", "export", "b"}, true);
  EXPECT_EQ(no_terminal.status, 1);
  EXPECT_EQ(no_terminal.err,
            "#Error: no terminal to ask for the passphrase on: use --passphrase-file FILE or "
            "--passphrase-command COMMAND\n");
  EXPECT_FALSE(fs::exists(work() / "b"));
}

TEST_F(CliTest, RestoreTakesTheFirstGoodCopyAndNamesWhatIsStillMissing) {
  write_text(work() / "a.txt", "precious");
  write_text(work() / "b.txt", "also precious");
  ASSERT_EQ(karvelt({"publish", "a.txt"}).status, 0);
  ASSERT_EQ(karvelt({"publish", "b.txt"}).status, 0);
  const fs::path local = dir() / "data" / "local";
  const std::string a = read_text(local / "a.txt.aes");
  std::string flipped = a;
  // One bit in the fourth byte, which lies in the first piece of 16 bytes. The message therefore
  // speaks of bytes 0 to 15.
  flipped[3] = static_cast<char>(flipped[3] ^ 1);
  // A holder's node folder with a damaged copy, then a folder of copies with a good one.
  fs::create_directories(work() / "holder" / "data" / "3");
  write_text(work() / "holder" / "data" / "3" / "a.txt.aes", flipped);
  fs::create_directories(work() / "backup");
  write_text(work() / "backup" / "a.txt.aes", a);
  fs::remove(local / "a.txt.aes");
  const std::string b = read_text(local / "b.txt.aes");
  // The file of b.txt is not missing but holds foreign bytes, the damaged copy of a.txt. The
  // restore has to notice this by content, not by whether a file exists.
  write_text(local / "b.txt.aes", flipped);

  // The sources are searched in the order given. The holder's copy of a.txt comes first and is
  // damaged, so the restore names it and goes on to the good one in backup; b.txt has no copy in
  // either, which makes the status 1.
  const CommandRun run = karvelt({"restore", "--from", "holder", "backup"});
  EXPECT_EQ(run.status, 1) << run.err;
  // Each copy with a wrong piece is named with that piece.
  EXPECT_EQ(timeless(run.out),
            "Damaged copy at " + (work() / "holder" / "data" / "3" / "a.txt.aes").string() +
                ": the item file of [a.txt] version 1 is damaged: bytes 0 to 15 differ "
                "from those published\nRestored [a.txt] from " +
                (work() / "backup" / "a.txt.aes").string() +
                "\nNo good copy of [b.txt]\nrestored 1 item file: 1 still missing, 16 B, T s\n");
  EXPECT_EQ(read_text(local / "a.txt.aes"), a);
  // Without a good copy the file in place stays as it is, damaged or not, since removing it would
  // gain nothing.
  EXPECT_EQ(read_text(local / "b.txt.aes"), flipped);

  write_text(work() / "backup" / "b.txt.aes", b);
  const CommandRun again = karvelt({"restore", "--from", "backup"});
  EXPECT_EQ(again.status, 0) << again.err;
  // The text of b.txt has 13 characters, and with the 8 extra bytes of an item file this makes 21
  // B. The a.txt above came to 8 plus 8, or 16 B.
  EXPECT_EQ(timeless(again.out), "Restored [b.txt] from " +
                                     (work() / "backup" / "b.txt.aes").string() +
                                     "\nrestored 1 item file: 0 still missing, 21 B, T s\n");
  EXPECT_EQ(karvelt({"extract", "b.txt", "-o", "back"}).status, 0);
  EXPECT_EQ(read_text(work() / "back"), "also precious");
}

TEST_F(CliTest, PassphrasesAreAskedOnTheTerminalWithoutEcho) {
  // Two answers that differ. The terminal shows both prompts with nothing after them, and its line
  // ends are a carriage return and a newline because the terminal adds the first to each newline
  // written.
  const CommandRun differing = karvelt_on_terminal({"recovery", "export", "node.bundle"},
                                                   {"correct horse battery", "correct horse"});
  EXPECT_EQ(differing.status, 1);
  EXPECT_EQ(differing.out,
            "Passphrase of the recovery bundle: \r\nThe same passphrase again: \r\n"
            "#Error: the two passphrases differ\r\n");
  EXPECT_FALSE(fs::exists(work() / "node.bundle"));

  const CommandRun agreed = karvelt_on_terminal({"recovery", "export", "node.bundle"},
                                                {"correct horse battery", "correct horse battery"});
  EXPECT_EQ(agreed.status, 0) << agreed.out;
  // The passphrase begins with this word, so finding it anywhere in what the terminal showed would
  // mean that the typing was echoed.
  EXPECT_EQ(agreed.out.find("correct"), std::string::npos) << agreed.out;
  EXPECT_TRUE(fs::exists(work() / "node.bundle"));
}

// ---- Node folder and command line ---------------------------------------------------------

TEST_F(CliTest, AFolderWithoutANodeDatabaseIsRefusedAndLeftAlone) {
  const CommandRun run = run_in(work(), {"config", "list"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "#Error: no node database in " + work().string() +
                         " (make one with karvelt init " + work().string() + ")\n");
  // Looking for a node must not create one: opening a database file that is not there would make
  // an empty one in whatever folder the user stands in.
  EXPECT_FALSE(fs::exists(work() / "karvelt.db"));
  // Without --node the current directory is the node folder.
  EXPECT_EQ(run_in(dir(), {"config", "get", "port"}).out, "46000\n");
}

// A reason may carry text from elsewhere (a folder's name here, another node's words in an
// exchange): the #Error line stays one line and writes out what a terminal would act on.
TEST_F(CliTest, AnErrorLineEscapesControlCharacters) {
  // The folder name holds a newline followed by a false error line and a terminal sequence that
  // sets the window title. Printed as they are, these would forge a second message and act on the
  // terminal.
  const fs::path odd = dir() / "odd\n#Error: \x1b]0;title\x07";
  fs::create_directories(odd);
  const CommandRun run = run_in(work(), {"--node", odd.string(), "config", "list"});
  EXPECT_EQ(run.status, 1);
  // The newline comes out as \x0a, the escape character as \x1b and the bell as \x07. The name
  // appears twice in the message, and both places have to be escaped.
  EXPECT_EQ(run.err, "#Error: no node database in " + dir().string() +
                         "/odd\\x0a#Error: \\x1b]0;title\\x07 (make one with karvelt init " +
                         dir().string() + "/odd\\x0a#Error: \\x1b]0;title\\x07)\n");
}

TEST_F(CliTest, ThePeerWaitLimitMustBeAPositiveNumberOfMilliseconds) {
  for (const char* value : {"0", "-5", "soon", ""}) {
    SCOPED_TRACE(value);
    ::setenv("KARVELT_PEER_WAIT_MS", value, 1);
    // The limit is read from the environment, which the command inherits from this process. It is
    // judged before any exchange, so the target named here does not matter to the message.
    const CommandRun run = karvelt({"exchange", work().string()});
    ::unsetenv("KARVELT_PEER_WAIT_MS");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, std::string("#Error: KARVELT_PEER_WAIT_MS takes a whole number of "
                                   "milliseconds from 1 on, not [") +
                           value + "]\n");
  }
}

TEST_F(CliTest, ExitStatusesOfTheCommandLine) {
  // Usage errors give 2 and a request for help gives 0. The commands run without a node folder, as
  // none of these lines needs one to be judged.
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"frobnicate"}, 2},
      {{"extract"}, 2},
      {{"config", "set", "port"}, 2},
      {{"extract", "a", "-o", "x", "--unpack", "y"}, 2},
      {{"--help"}, 0},
      {{"publish", "--help"}, 0},
  };
  for (const auto& usage : cases) {
    const CommandRun run = karvelt(usage.args, false);
    EXPECT_EQ(run.status, usage.status) << run.err;
    if (usage.status == 2) {
      EXPECT_TRUE(run.err.starts_with("karvelt: ")) << run.err;
      // The single newline shows that a usage error is one line and does not bring the whole help
      // text with it.
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
  }
  EXPECT_EQ(karvelt({"--version"}, false).out, "karvelt 0.1.0\n");
  // Nothing asked for: the help, where a usage error's line would be.
  const CommandRun nothing = karvelt({}, false);
  // With no arguments the help goes to standard error and the status is 2, so a script that forgot
  // its arguments sees a failure. The text itself is the same as that of --help on standard
  // output.
  EXPECT_EQ(nothing.status, 2);
  EXPECT_EQ(nothing.err, karvelt({"--help"}, false).out);
}

TEST_F(CliTest, AnUnknownWordIsNamedWithTheNearestKnownOne) {
  // A near word gets a suggestion, and one that resembles nothing gets a pointer to the help.
  // Numbers run up to 2147483647, and the last case is one above that. In the case with -5 the
  // number is taken as the setting's name, so it is the value that is reported missing.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"stat"}, "unknown subcommand \"stat\"; did you mean \"status\"?"},
      {{"zzz"}, "unknown subcommand \"zzz\" (karvelt help lists them)"},
      {{"config", "sett", "port", "1"}, "unknown subcommand \"sett\"; did you mean \"set\"?"},
      {{"--bogus", "status"}, "unknown option \"--bogus\" (karvelt help lists them)"},
      {{"publish", "x", "--nmae=y"}, "unknown option \"--nmae\"; did you mean \"--name\"?"},
      {{"status", "--jsn"}, "unknown option \"--jsn\"; did you mean \"--json\"?"},
      {{"config", "set", "-5"}, "VALUE is required"},  // a number is a value, no option
      // The values of a list option are passed over, not taken for subcommands.
      {{"restore", "--from", "a", "b", "--bogus"},
       "unknown option \"--bogus\" (karvelt help restore lists them)"},
      {{"help", "confg"}, "unknown subcommand \"confg\"; did you mean \"config\"?"},
      {{"exchange", "x", "--rounds", "0"},
       "--rounds: takes a whole number from 1 to 2147483647, not [0]"},
      {{"exchange", "x", "--rounds", "stat"},
       "--rounds: takes a whole number from 1 to 2147483647, not [stat]"},
      {{"exchange", "--known", "--count", "2147483648"},
       "--count: takes a whole number from 1 to 2147483647, not [2147483648]"},
  };
  for (const auto& usage : cases) {
    SCOPED_TRACE(usage.err);
    const CommandRun run = karvelt(usage.args, false);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "karvelt: " + usage.err + "\n");
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(CliTest, TheHelpSubcommandPrintsWhatHelpPrints) {
  // The empty path stands for the command itself. Each path is asked for in both forms, as in help
  // config set and config set --help, and the two texts have to be equal.
  const std::vector<std::vector<std::string>> paths = {{}, {"extract"}, {"config", "set"}};
  for (const std::vector<std::string>& path : paths) {
    std::vector<std::string> help = {"help"};
    help.insert(help.end(), path.begin(), path.end());
    std::vector<std::string> option = path;
    option.emplace_back("--help");
    const CommandRun asked = karvelt(help, false);
    EXPECT_EQ(asked.status, 0);
    EXPECT_EQ(asked.out, karvelt(option, false).out);
  }
  EXPECT_TRUE(karvelt({"help", "config", "set"}, false)
                  .out.starts_with("Change a setting (an integer setting takes a whole "
                                   "number)\nUsage: karvelt config set "));
  // The listing's one column that its heading does not explain.
  EXPECT_NE(karvelt({"status", "--help"}, false)
                .out.find("afar (Yes: the item's registry files leave this node's own address "
                          "out, so the copies elsewhere are the only holders they name)"),
            std::string::npos);
}

// Set in the test's own environment, which each command started after it inherits.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    ::setenv(name, value.c_str(), 1);
  }
  // A copy would remove the variable when the first of the two ends, while the other is still in
  // use.
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;
  ~ScopedVariable() { ::unsetenv(name_); }

 private:
  // Only the pointer is kept, so the name has to outlive the object. The tests pass string
  // literals, which do.
  const char* name_;
};

TEST_F(CliTest, KarveltNodeNamesTheNodeFolderUnlessNodeDoes) {
  // The option wins over the variable, even when the variable names a missing folder, and the
  // variable wins over the current directory. An empty variable counts as not set, so the command
  // looks in work, where there is no node.
  const struct {
    std::string variable;
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {dir().string(), {"config", "get", "port"}, 0},
      {"..", {"config", "get", "port"}, 0},  // from the directory the command starts in
      {(dir() / "missing").string(), {"--node", dir().string(), "config", "get", "port"}, 0},
      {(dir() / "missing").string(), {"config", "get", "port"}, 1},
      {"", {"config", "get", "port"}, 1},  // empty: the current directory, which holds no node
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable);
    // Made anew in every round, so its end removes the variable before the next case sets its own.
    const ScopedVariable node("KARVELT_NODE", c.variable);
    const CommandRun run = run_in(work(), c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, c.status == 0 ? "46000\n" : "");
  }
}

TEST_F(CliTest, KarveltPassphraseFileNamesThePassphraseUnlessAnOptionDoes) {
  write_text(work() / "pass", "correct horse battery\n");
  write_text(work() / "wrong", "not the passphrase\n");
  {
    const ScopedVariable pass("KARVELT_PASSPHRASE_FILE", "pass");
    // The run has no terminal, so the passphrase can come from the variable alone. The relative
    // file name is resolved from the directory the command runs in.
    const CommandRun exported =
        run_in(work(), {"--node", dir().string(), "recovery", "export", "node.bundle"}, true);
    EXPECT_EQ(exported.status, 0) << exported.err;
  }
  // Stays set until the end of the test. The second import below has this wrong file in its
  // environment and still succeeds, because the option is asked first.
  const ScopedVariable wrong("KARVELT_PASSPHRASE_FILE", (work() / "wrong").string());
  const std::vector<std::string> import = {"--node", (dir() / "again").string(), "recovery",
                                           "import", "node.bundle"};
  EXPECT_EQ(run_in(work(), import, true).status, 1);
  // The failed import must not leave a database, or the next import into the same folder would
  // meet a half-made node.
  EXPECT_FALSE(fs::exists(dir() / "again" / "karvelt.db"));
  std::vector<std::string> with_option = import;
  with_option.insert(with_option.end(), {"--passphrase-file", "pass"});
  const CommandRun imported = run_in(work(), with_option, true);
  EXPECT_EQ(imported.status, 0) << imported.err;
  EXPECT_TRUE(fs::exists(dir() / "again" / "karvelt.db"));
}

TEST_F(CliTest, ExtractToStandardOutputWritesOnlyTheBytes) {
  // The line ends at the end of the data would be changed by any output in text form. The 5 MiB
  // before them are more than fits one buffer, so the data goes out in pieces.
  const std::string bytes = pseudo_random_bytes(5 << 20, 7) + "\n\r\n";
  write_text(work() / "a.bin", bytes);
  ASSERT_EQ(karvelt({"publish", "a.bin"}).status, 0);
  const CommandRun run = karvelt({"extract", "a.bin", "-o", "-"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out == bytes) << run.out.size();
  EXPECT_EQ(run.err, "");
  // The dash stands for standard output and must not be taken as a file name.
  EXPECT_FALSE(fs::exists(work() / "-"));

  // Bytes that went out before the damage showed are disowned by the status and the line.
  const fs::path item = dir() / "data/local/a.bin.aes";
  std::string damaged = read_text(item);
  // The tenth byte from the end, so that most of the data has already been written out by the time
  // the damage can be found. What was sent cannot be taken back, and the status and the error line
  // have to tell the reader.
  damaged[damaged.size() - 10] = static_cast<char>(damaged[damaged.size() - 10] ^ 1);
  write_text(item, damaged);
  const CommandRun bad = karvelt({"extract", "a.bin", "-o", "-"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(bad.err.starts_with("#Error: the item file of [a.bin] version 1 is damaged: "))
      << bad.err;
  EXPECT_EQ(std::count(bad.err.begin(), bad.err.end(), '\n'), 1) << bad.err;
}

// ---- A new node folder ---------------------------------------------------------------------

// init runs the setup command of the build (beside the built karvelt) in the new folder; the
// responder is a loopback one, so no run reaches the built-in host.
// ---- Output modes and Ctrl-C ----------------------------------------------------------------

// Each command that changes data prints by default its result lines and one summary, with
// --verbose the library's lines too, with --quiet nothing but errors, and with --json one
// document of the summary's facts.
TEST_F(CliTest, EachOutputModeOfTheCommandsThatChangeData) {
  fs::create_directories(work() / "album/sub");
  write_text(work() / "album/a.txt", "alpha");
  write_text(work() / "album/sub/b.txt", "beta");
  write_text(work() / "pass", "correct horse battery\n");
  fs::create_directory(work() / "backup");
  const fs::path local = dir() / "data/local";
  // Each mode has its own item name, so the four rounds publish, extract, restore and export
  // without meeting each other's files.
  const struct {
    std::string flag;  // empty: the default
    std::string name;
  } modes[] = {{"", "m0"}, {"--verbose", "m1"}, {"--quiet", "m2"}, {"--json", "m3"}};
  int items = 0;
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode.flag);
    const std::string& name = mode.name;
    // The flag is put at the end of the arguments, after the options of the subcommand. The
    // default mode adds nothing, as an empty argument would be read as a value.
    const auto with_mode = [&](std::vector<std::string> args) {
      if (!mode.flag.empty()) args.push_back(mode.flag);
      return karvelt(args);
    };
    const CommandRun published = with_mode({"publish", "album", "--name", name});
    // The rounds share one node, so a bundle holds one more item each time: 1 after the first
    // round and 4 after the last. The expected word changes from item to items with it.
    ++items;
    const auto item = static_cast<std::int64_t>(fs::file_size(local / (name + ".aes")));
    const std::string item_size = util::human_readable_file_size(item, true);
    const fs::path out = work() / (name + ".tar.gz");
    const CommandRun extracted = with_mode({"extract", name, "-o", out.string()});
    const fs::path copy = work() / "backup" / (name + ".aes");
    // The item file is moved to the backup folder in two steps, so that the restore has exactly
    // one file to bring back. The items of earlier rounds are in place again by then.
    fs::copy_file(local / (name + ".aes"), copy);
    fs::remove(local / (name + ".aes"));
    const CommandRun restored = with_mode({"restore", "--from", "backup"});
    const fs::path bundle = work() / (name + ".bundle");
    const CommandRun exported =
        with_mode({"recovery", "export", bundle.string(), "--passphrase-file", "pass"});

    // The four runs are done before anything is compared, and each comes with its default lines
    // and the facts of its document. The source has 9 bytes, 5 of alpha and 4 of beta.
    const struct {
      const CommandRun& run;
      std::string lines;
      nlohmann::json facts;
    } expected[] = {
        {published,
         "published " + name + " version 1: 2 files, 9 B, item " + item_size + ", T s\n",
         {{"name", name},
          {"version", 1},
          {"result", "published"},
          {"files", 2},
          {"source_size", 9},
          {"item_size", item}}},
        {extracted,
         "extracted " + name + " version 1 to " + out.string() + ": " +
             util::human_readable_file_size(item - 8, true) + ", T s\n",
         {{"name", name}, {"version", 1}, {"path", out.string()}, {"size", item - 8}}},
        {restored,
         "Restored [" + name + "] from " + copy.string() +
             "\nrestored 1 item file: 0 still missing, " + item_size + ", T s\n",
         {{"restored", 1},
          {"missing", 0},
          {"bytes", item},
          {"items", {{{"name", name}, {"result", "restored"}, {"from", copy.string()}}}}}},
        {exported,
         "exported " + bundle.string() + ": " + std::to_string(items) +
             (items == 1 ? " item" : " items") + ", 0 fingers, 0 nodes, T s\n",
         {{"file", bundle.string()}, {"items", items}, {"fingers", 0}, {"nodes", 0}}},
    };
    for (const auto& e : expected) {
      EXPECT_EQ(e.run.status, 0) << e.run.err;
      EXPECT_EQ(e.run.err, "");
      if (mode.flag.empty()) {
        EXPECT_EQ(timeless(e.run.out), e.lines);
      } else if (mode.flag == "--verbose") {
        // The library's own lines come first in this mode, and the result lines have to be the end
        // of the output unchanged.
        EXPECT_TRUE(timeless(e.run.out).ends_with(e.lines)) << e.run.out;
      } else if (mode.flag == "--quiet") {
        EXPECT_EQ(e.run.out, "");
      } else {
        nlohmann::json document = nlohmann::json::parse(e.run.out);
        // The duration has to be there as a number, but its value cannot be predicted, so it is
        // taken out before the comparison.
        EXPECT_TRUE(document["seconds"].is_number()) << e.run.out;
        document.erase("seconds");
        EXPECT_EQ(document, e.facts);
      }
    }
    if (mode.flag == "--verbose") {
      EXPECT_NE(published.out.find("Insert folder: album\n# ADD: album/a.txt\n"), std::string::npos)
          << published.out;
    }
  }
  // The folder has not changed since m0 was published, so the result says unchanged and the
  // version stays at 1.
  const CommandRun unchanged = karvelt({"publish", "album", "--name", "m0"});
  EXPECT_TRUE(timeless(unchanged.out).starts_with("unchanged m0 version 1: 2 files, 9 B, item "))
      << unchanged.out;

  // The two flags ask for opposite things, so giving both is a mistake on the command line and not
  // a matter of which comes last.
  const CommandRun both = karvelt({"publish", "album", "--quiet", "--verbose"});
  EXPECT_EQ(both.status, 2);
  const CommandRun json_and_bytes = karvelt({"extract", "m0", "-o", "-", "--json"});
  EXPECT_EQ(json_and_bytes.status, 2);
  EXPECT_EQ(json_and_bytes.err,
            "karvelt: --json: standard output holds the item's bytes with -o -\n");
}

// Names and paths are the user's text: a document escapes a quote, a backslash and a control
// character as JSON does and keeps other characters as they are; a summary line escapes them as
// an error line does.
TEST_F(CliTest, JsonDocumentsAndSummariesEscapeNamesAndPaths) {
  // A quote, a control character and a letter of two bytes in UTF-8: one sample of what has to be
  // escaped in a document, of what is escaped in both forms, and of what passes through unchanged.
  const std::string name = "say \"hi\"\x01 caf\xc3\xa9";
  write_text(work() / "a.txt", "a");
  const CommandRun published = karvelt({"publish", "a.txt", "--name", name, "--json"});
  ASSERT_EQ(published.status, 0) << published.err;
  // The document is searched as text first, because parsing would hide how a character was
  // written. Parsing it afterwards shows that the name comes back exactly.
  EXPECT_NE(published.out.find(R"("name": "say \"hi\"\u0001 café")"), std::string::npos)
      << published.out;
  EXPECT_EQ(nlohmann::json::parse(published.out)["name"], name);

  const CommandRun extracted = karvelt({"extract", name, "-o", "back\\slash", "--json"});
  EXPECT_EQ(extracted.status, 0) << extracted.err;
  EXPECT_NE(extracted.out.find(R"(/work/back\\slash")"), std::string::npos) << extracted.out;

  const CommandRun text = karvelt({"extract", name, "-o", "plain"});
  EXPECT_TRUE(text.out.starts_with("extracted say \"hi\"\\x01 café version 1 to ")) << text.out;
}

// On a terminal the progress line is drawn in place and cleared before the summary, which so
// starts a line of its own.
TEST_F(CliTest, TheProgressLineIsClearedBeforeTheSummary) {
  write_text(work() / "big.bin", pseudo_random_bytes(6 << 20, 3));
  // Describes the order on the screen: the progress line, a carriage return, blanks that cover it,
  // another carriage return, and then the summary at the start of the line. Without the blanks the
  // tail of a longer progress line would stay visible behind the summary.
  const std::regex cleared(
      "\r(publish|extract) big\\.bin: [^\r\n]* MiB/s[^\r\n]*\r +\r(published|extracted) big\\.bin "
      "version 1[^\r\n]*: 6 MB");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"publish", "big.bin"}, {"extract", "big.bin", "-o", "back.bin"}}) {
    SCOPED_TRACE(args.front());
    // Needs a real terminal, since progress is not shown when standard error goes to a file. No
    // answers are given because neither command asks for a passphrase.
    const CommandRun run = karvelt_on_terminal(args, {});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(std::regex_search(run.out, cleared)) << run.out;
  }
}

// Ctrl-C while an item's data is encrypted or deciphered: the command stops, says in one line
// what it left as it was, exits 130, and leaves the item and the output as they were.
TEST_F(CliTest, CtrlCStopsACommandThatSaysWhatWasLeftAsItWas) {
  write_text(work() / "doc.bin", "version one");
  ASSERT_EQ(karvelt({"publish", "doc.bin"}).status, 0);
  // Sparse files: large enough to be caught at work, quick to make.
  const auto sparse = [this](const char* file, std::uintmax_t size) {
    write_text(work() / file, "");
    // Growing the file leaves a hole that takes no disk space and reads as zero bytes, so 8 GiB of
    // input are there at once.
    fs::resize_file(work() / file, size);
  };
  sparse("big.bin", std::uintmax_t{256} << 20);
  ASSERT_EQ(karvelt({"publish", "big.bin"}).status, 0);
  // The published version one of doc.bin is 11 bytes long. With the file grown to 8 GiB, the next
  // publication has a new version to make and is busy long enough to be interrupted.
  sparse("doc.bin", std::uintmax_t{8} << 30);
  sparse("new.bin", std::uintmax_t{8} << 30);
  const fs::path local = dir() / "data/local";
  // Whether `folder` holds a file whose name starts with `stem` and holds ".tmp" or ends in
  // ".partial": a temporary of the work, or what a restore took so far.
  const auto temporary = [](const fs::path& folder, const std::string& stem) {
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
      const std::string file = entry.path().filename().string();
      if (file.starts_with(stem) &&
          (file.find(".tmp") != std::string::npos || file.ends_with(".partial"))) {
        return true;
      }
    }
    return false;
  };
  // Moves the item file away so that there is something to restore. It is called for the restore
  // case alone, because the extraction before it still needs the file in place.
  const auto lose_big = [&] {
    fs::create_directory(work() / "backup");
    fs::rename(local / "big.bin.aes", work() / "backup/big.bin.aes");
  };
  // Every case names the folder and the beginning of the temporary that shows the command at work,
  // and the one line it has to print when interrupted.
  const struct {
    std::vector<std::string> args;
    fs::path folder;
    std::string stem;
    std::string line;
    std::function<void()> before;
    // True for the restore, whose partial file remains on purpose. For the others the same look at
    // the folder has to find nothing after the interruption.
    bool kept = false;  // the work left is kept for the next run to go on from
  } cases[] = {
      {{"publish", "doc.bin"},
       local,
       "doc.bin.aes.",
       "interrupted: doc.bin left at version 1\n",
       {}},
      {{"publish", "new.bin"}, local, "new.bin.aes.", "interrupted: nothing was published\n", {}},
      {{"extract", "big.bin", "-o", "back.bin"},
       work(),
       ".karvelt-extract.tmp-",
       "interrupted: nothing was written\n",
       {}},
      {{"restore", "--from", "backup"},
       local,
       ".big.bin.aes.partial",
       "interrupted: 0 item files restored, 1 left as they were\n",
       lose_big,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    if (c.before) c.before();
    const Started started = start_karvelt(c.args);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The signal goes out once the temporary exists, which is the proof that the command is past
    // its preparations. A fixed pause would hit a slow machine too early; the limit of 60 seconds
    // ends the wait if no temporary appears.
    while (!temporary(c.folder, c.stem) && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(started.pid, SIGINT);
    const CommandRun run = finish(started);
    EXPECT_EQ(run.status, 130) << run.err;
    EXPECT_EQ(run.err, c.line);
    EXPECT_EQ(run.out, "");
    // The same test that waited for the start of the work now tells whether its traces are gone
    // or, for the restore, still there.
    EXPECT_EQ(temporary(c.folder, c.stem), c.kept);
  }
  EXPECT_FALSE(fs::exists(work() / "back.bin"));
  EXPECT_FALSE(fs::exists(local / "big.bin.aes"));
  // Takes up after the interrupted restore, with the partial file lying in the folder, and has to
  // end with the complete item file.
  EXPECT_EQ(karvelt({"restore", "--from", "backup", "--quiet"}).status, 0);
  EXPECT_TRUE(fs::exists(local / "big.bin.aes"));
  EXPECT_FALSE(store::get_link_dataid_by_name("new.bin"));
  // The interrupted publication must not have touched the old item file or its record, so version
  // one still comes out.
  ASSERT_EQ(karvelt({"extract", "doc.bin", "-o", "back"}).status, 0);
  EXPECT_EQ(read_text(work() / "back"), "version one");
}

// A command waiting where it cannot stop (for an item's lock that another process holds)
// remembers a Ctrl-C and stops at its next step once it can go on; a second Ctrl-C ends it at
// once. Either way the item stays at its version.
TEST_F(CliTest, ASecondCtrlCEndsACommandThatCannotStopYet) {
  write_text(work() / "doc.bin", "version one");
  ASSERT_EQ(karvelt({"publish", "doc.bin"}).status, 0);
  write_text(work() / "doc.bin", pseudo_random_bytes(std::size_t{8} << 20, 9));
  // Asked of the library, so that the test locks the very file that the command will wait for.
  const fs::path lock_file = store::ItemFiles("doc.bin").lock_file();
  // Whether `pid` waits for a lock: /proc/locks marks a waiter with "->".
  const auto waiting = [](pid_t pid) {
    std::istringstream locks(read_text("/proc/locks"));
    const std::string mark = " " + std::to_string(pid) + " ";
    for (std::string line; std::getline(locks, line);) {
      // The blanks around the number keep process 12 from matching a line about process 123.
      if (line.find("->") != std::string::npos && line.find(mark) != std::string::npos) {
        return true;
      }
    }
    return false;
  };
  for (const int requests : {1, 2}) {
    SCOPED_TRACE(requests);
    // Held by the test process while the command starts, so the publication has to wait for it.
    // The optional makes it possible to let go at a chosen moment further down.
    std::optional<util::FileDescriptor> held = util::lock_exclusive(lock_file);
    const Started started = start_karvelt({"publish", "doc.bin"});
    // Waits until the kernel lists the command as blocked, for about 30 seconds at least. A signal
    // sent earlier would find the command at a point where it can stop by itself, which another
    // test covers.
    for (int wait = 0; wait < 30000 && !waiting(started.pid); ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(waiting(started.pid));
    for (int request = 0; request < requests; ++request) {
      ::kill(started.pid, SIGINT);
      // Signals of one kind do not queue up: a second one sent while the first is still pending
      // would be lost, and two requests would count as one.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Released after the signals. The command with one request can then go on and stops at its
    // next step; with two it has already ended while waiting.
    held.reset();
    const CommandRun run = finish(started);
    if (requests == 1) {
      EXPECT_EQ(run.status, 130) << run.err;
      EXPECT_EQ(run.err, "interrupted: doc.bin left at version 1\n");
    } else {
      // An end by the signal leaves no exit status, which finish() gives as -1.
      EXPECT_EQ(run.status, -1) << run.err;  // ended by the signal itself
    }
    EXPECT_EQ(store::get_owned_version("doc.bin")->data_version, 1);
  }
}

// Tests of making a new node folder. The setup that init starts asks a responder for the public
// address, and an environment variable points it to a server on this machine that gives one fixed
// answer.
class InitTest : public CliTest {
 protected:
  void SetUp() override {
    // The node of the base class is prepared as usual; its work folder is where the new node
    // folders are made.
    CliTest::SetUp();
    ::setenv("KARVELT_IP_RESPONDER", responder_.endpoint().c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("KARVELT_IP_RESPONDER");
    // The variable goes before the base class clears up, in the reverse order of SetUp, so no
    // later test finds the address of a server that is gone.
    CliTest::TearDown();
  }

  // Made together with the fixture and so before SetUp asks for its address. The address in the
  // answer is the one that the setup's output and the setting ip are expected to show.
  testing::LoopbackServer responder_{"HTTP/1.1 200 OK\r\n\r\nVOSTRIM_IP_RESPONDER:203.0.113.7\n"};
};

TEST_F(InitTest, InitMakesANodeFolderThatTheOtherCommandsUseAndMayRunAgain) {
  const fs::path node = work() / "fresh" / "node";
  // Neither fresh nor node exists, so init has to make both folders.
  const CommandRun made = run_in(work(), {"init", "fresh/node"});
  EXPECT_EQ(made.status, 0) << made.out << made.err;
  EXPECT_TRUE(made.out.starts_with("[setup]\nWelcome to the Karvelt setup!\n")) << made.out;
  EXPECT_NE(made.out.find("Your public ip address was set to: 203.0.113.7\n"), std::string::npos);
  EXPECT_EQ(read_text(node / "karvelt-setup"), read_text(KARVELT_SETUP_BINARY));
  // The folder holds the secret key, so its owner has all rights and others have none. The
  // comparison is exact and also fails for a right too few.
  EXPECT_EQ(fs::status(node).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(run_in(work(), {"--node", node.string(), "config", "get", "ip"}).out, "203.0.113.7\n");

  const std::string identity = read_text(node / "public_key");
  // Run a second time, now from inside the folder and naming it by a dot. The setup loads the
  // existing keys instead of making new ones, and the unchanged public key is the proof.
  const CommandRun again = run_in(node, {"init", "."});
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_NE(again.out.find("setup: load RSA keys\n"), std::string::npos) << again.out;
  EXPECT_EQ(read_text(node / "public_key"), identity);
}

TEST_F(InitTest, InitLeavesAnotherNodesFilesAlone) {
  // Each case puts a single file of a node into an otherwise empty folder. One such file is enough
  // for a refusal, whatever else is missing.
  const struct {
    std::string file;
    std::string error;
  } cases[] = {
      {"karvelt.db",
       " holds another node's karvelt.db; init makes a node only in a folder "
       "without one"},
      {"secret_key",
       " holds another node's secret_key; init makes a node only in a folder "
       "without one"},
      {"public_key",
       " holds another node's public_key; init makes a node only in a folder "
       "without one"},
      {"karvelt-setup", " holds another karvelt-setup; init leaves it alone"},
  };
  for (const auto& held : cases) {
    const fs::path folder = work() / held.file;
    fs::create_directory(folder);
    write_text(folder / held.file, "someone else's");
    const CommandRun run = run_in(work(), {"init", held.file});
    EXPECT_EQ(run.status, 1) << held.file;
    EXPECT_EQ(run.err, "#Error: " + folder.string() + held.error + "\n");
    EXPECT_EQ(read_text(folder / held.file), "someone else's");
    // The foreign file is still the only entry, so init had not begun to fill the folder when it
    // refused.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  }
}

// The setup command's failure, lines and --generate come through: a file where its registry
// folder belongs stops it, after the database when --generate asked for that first. Without a
// setup command beside it, init creates nothing.
TEST_F(InitTest, InitPassesTheSetupCommandsFailureAndGenerateThrough) {
  for (const bool generate : {false, true}) {
    const fs::path folder = work() / (generate ? "generated" : "plain");
    fs::create_directory(folder);
    // A plain file has the name of the folder that the setup wants to make, which brings the setup
    // to a failure at a known step.
    write_text(folder / "trans", "a file");
    std::vector<std::string> args = {"init", folder.string()};
    if (generate) args.emplace_back("--generate");
    const CommandRun run = run_in(work(), args);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("\n#Error: "), std::string::npos) << run.out;
    // The database exists afterwards exactly when --generate was given, which shows that the
    // option reached the setup command and took effect before the failing step.
    EXPECT_EQ(fs::exists(folder / "karvelt.db"), generate);
  }

  const fs::path alone = work() / "alone" / "karvelt";
  fs::create_directory(alone.parent_path());
  // The command looks for the setup program in its own folder. This copy stands alone in one, so
  // init has to give up before it makes the node folder.
  fs::copy_file(KARVELT_CLI_BINARY, alone);
  const CommandRun without_setup = run_program_in(work(), {alone.string(), "init", "node"});
  EXPECT_EQ(without_setup.status, 1);
  EXPECT_EQ(without_setup.err, "#Error: no karvelt-setup beside " + alone.string() + "\n");
  EXPECT_FALSE(fs::exists(work() / "node"));
}

// ---- Manual page and completions -----------------------------------------------------------

// The options and subcommands one help text lists, by section ("Options", "Subcommands", ...).
std::map<std::string, std::set<std::string>> help_sections(const std::string& help) {
  std::map<std::string, std::set<std::string>> sections;
  std::istringstream lines(help);
  std::string line;
  std::string section;
  while (std::getline(lines, line)) {
    // A line that starts at the margin and ends in a colon opens a section; the colon is cut off
    // for the name.
    if (!line.empty() && line.back() == ':' && line.front() != ' ') {
      section = line.substr(0, line.size() - 1);
    } else if (!section.empty() && line.starts_with("  ") && line[2] != ' ') {
      // An entry is indented by exactly two blanks, and its description lines by more. The names
      // reach up to the next blank and are separated by commas, so -o,--output would give the two
      // names -o and --output. Without a further blank the rest of the line is the name.
      std::string names = line.substr(2, line.find(' ', 2) - 2);
      for (std::size_t comma; (comma = names.find(',')) != std::string::npos;) {
        sections[section].insert(names.substr(0, comma));
        names.erase(0, comma + 1);
      }
      sections[section].insert(names);
    }
  }
  return sections;
}

// Per section title ("karvelt", "karvelt config set"): the options and arguments the page lists.
std::map<std::string, std::set<std::string>> man_page_entries(const std::string& page) {
  std::map<std::string, std::set<std::string>> entries;
  // The page writes a dash as a backslash and a dash. Undoing that first makes the names equal to
  // those in the help texts.
  std::istringstream lines(std::regex_replace(page, std::regex(R"(\\-)"), "-"));
  std::string line;
  std::string section;
  bool entry_follows = false;
  // Names stand in bold or italics, between \fB or \fI and \fR, and the group takes the text
  // between them.
  const std::regex name(R"(\\f[BI]([^\\]+)\\fR)");
  while (std::getline(lines, line)) {
    // The general options stand in a main section and belong to the command itself. Another main
    // section sets the title to empty, so that entries in, say, the list of variables are not
    // taken for options.
    if (line.starts_with(".SH")) section = line == ".SH OPTIONS" ? "karvelt" : "";
    // Cuts the title out of its quotes: five characters stand before it and one after. In .SS
    // "karvelt init" the line has 18 characters, and the 12 from the sixth on are the title.
    if (line.starts_with(".SS \"")) section = line.substr(5, line.size() - 6);
    // In this format the line after .TP holds the names of an entry, so the flag is set on one
    // line and used on the next.
    if (entry_follows) {
      entries[section];
      for (std::sregex_iterator at(line.begin(), line.end(), name), end; at != end; ++at) {
        // An option's value ("TEXT") is no entry of its own.
        if (at->prefix().str().ends_with(" ") && !(*at)[1].str().starts_with("-")) break;
        entries[section].insert((*at)[1].str());
      }
    }
    entry_follows = line == ".TP" && section != "";
    // Makes an entry for a section even if no option follows. A subcommand without options has an
    // empty set in the help texts too, and without this the two maps would differ.
    if (line.starts_with(".SS \"")) entries[section];
  }
  return entries;
}

TEST_F(CliTest, TheManualPageListsWhatEveryHelpLists) {
  ASSERT_EQ(karvelt({"generate-reference", "man", "karvelt.1"}, false).status, 0);
  const std::string text = read_text(work() / "karvelt.1");
  for (const char* section : {"DESCRIPTION", "FILES", "ENVIRONMENT", "EXAMPLES", "EXIT STATUS"}) {
    EXPECT_NE(text.find(std::string("\n.SH ") + section + "\n"), std::string::npos) << section;
  }
  for (const char* variable :
       {"KARVELT_NODE", "KARVELT_PASSPHRASE_FILE", "KARVELT_PASSPHRASE_COMMAND"}) {
    EXPECT_NE(text.find(std::string(".TP\n\\fB") + variable + "\\fR\n"), std::string::npos)
        << variable;
  }
  const auto page = man_page_entries(text);
  std::map<std::string, std::set<std::string>> helps;
  // A stack of subcommand paths, starting with the command itself. Every help text adds the
  // subcommands it lists, so new subcommands are covered without a change here.
  std::vector<std::vector<std::string>> pending = {{}};
  while (!pending.empty()) {
    std::vector<std::string> path = pending.back();
    pending.pop_back();
    std::vector<std::string> args = path;
    args.emplace_back("--help");
    const CommandRun run = karvelt(args, false);
    ASSERT_EQ(run.status, 0) << run.err;
    auto sections = help_sections(run.out);
    std::string title = "karvelt";
    for (const std::string& word : path) title += " " + word;
    // Options and arguments are put into one set, since the manual page lists both under the title
    // of the subcommand.
    helps[title] = sections["Options"];
    helps[title].merge(sections["Positionals"]);
    for (const std::string& sub : sections["Subcommands"]) {
      pending.push_back(path);
      pending.back().push_back(sub);
    }
  }
  // Protects the comparison that follows: if the help texts were no longer understood, both maps
  // could be nearly empty and still be equal.
  EXPECT_GT(helps.size(), 10u);
  // Full equality works in both directions, so an option missing on the page fails the test as
  // much as one that the help no longer knows.
  EXPECT_EQ(page, helps);
}

TEST_F(CliTest, BashCompletionOffersWhatEachWordWants) {
  write_text(work() / "a.txt", "a");
  write_text(work() / "my file", "b");
  ASSERT_EQ(karvelt({"publish", "a.txt"}).status, 0);
  ASSERT_EQ(karvelt({"publish", "my file"}).status, 0);
  ASSERT_EQ(karvelt({"generate-reference", "bash", "karvelt.bash"}, false).status, 0);
  const std::string node = dir().string();
  // The expected text is what the script offers, joined by blanks. Item names come from the node
  // folder named on the line or in the variable, and where neither leads to a node nothing is
  // offered.
  const struct {
    std::string line;
    std::string offered;
    std::string environment_node = "";
  } cases[] = {
      {"karvelt con", "config"},
      {"karvelt config s", "set"},
      {"karvelt --node x registry ", "refresh show verify"},
      {"karvelt extract --f", "--force --from"},
      {"karvelt --no", "--node"},
      {"karvelt --node kar", "karvelt.bash"},
      {"karvelt publish a", "a.txt"},
      {"karvelt publish --name ", ""},
      {"karvelt publish --name a m", "my file"},
      {"karvelt --node " + node + " extract ", "a.txt my\\ file"},
      {"karvelt extract --node " + node + " -o kar", "karvelt.bash"},
      {"karvelt --node=" + node + " fingers m", "my\\ file"},
      {"karvelt registry show a", "a.txt", node},
      {"karvelt --node ~/" + dir().filename().string() + " extract a", "a.txt"},
      {"karvelt extract a", ""},  // no node folder here: no names
      {"karvelt config get p", "port"},
      {"karvelt config set port ", ""},
      {"karvelt config set max_c", "max_conversations max_conversations_per_ip"},
      {"karvelt exchange --rounds ", ""},
  };
  for (const auto& typed : cases) {
    // Sets up what bash gives a completion function. The line is split at blanks, and a blank at
    // its end adds an empty word, as splitting drops it: "karvelt config s" makes three words with
    // index 2 as the current one, and "karvelt publish --name " makes four with the empty one
    // current. HOME is the parent of the node folder, so that a path with a tilde finds it.
    const std::string script =
        "PATH=" + fs::path(KARVELT_CLI_BINARY).parent_path().string() +
        ":$PATH; HOME=" + dir().parent_path().string() + "; " +
        (typed.environment_node.empty() ? "unset KARVELT_NODE; "
                                        : "export KARVELT_NODE=" + typed.environment_node + "; ") +
        "source karvelt.bash; COMP_LINE='" + typed.line +
        "'; read -ra COMP_WORDS <<< \"$COMP_LINE\"; "
        "[[ $COMP_LINE == *' ' ]] && COMP_WORDS+=(''); "
        "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _karvelt; "
        "printf '%s\\n' \"${COMPREPLY[*]}\"";
    const CommandRun run = run_program_in(work(), {"/bin/bash", "-c", script});
    // Errors are added to the message of a failure and not compared, as the case is about what is
    // offered.
    EXPECT_EQ(run.out, typed.offered + "\n") << typed.line << run.err;
  }
  // Looking for names in a folder without a node must not leave a database there.
  EXPECT_FALSE(fs::exists(work() / "karvelt.db"));
}

// The zsh script, driven through stand-ins for zsh's completion functions that print what
// they were given to offer (the first of it: zsh itself picks what matches the word typed).
TEST_F(CliTest, ZshCompletionOffersWhatEachWordWants) {
  if (!fs::exists("/usr/bin/zsh")) GTEST_SKIP() << "zsh is not installed";
  write_text(work() / "a.txt", "a");
  ASSERT_EQ(karvelt({"publish", "a.txt"}).status, 0);
  ASSERT_EQ(karvelt({"generate-reference", "zsh", "_karvelt"}, false).status, 0);
  const std::string node = dir().string();
  const struct {
    std::vector<std::string> words;
    std::string offered;
  } cases[] = {
      {{"karvelt", "--node", node, "registry", ""},
       "command refresh:Rewrite and republish the registry files"},
      {{"karvelt", "--node", node, "extract", ""}, "compadd a.txt"},
      {{"karvelt", "fingers", "--node", "~/" + dir().filename().string(), ""}, "compadd a.txt"},
      {{"karvelt", "extract", "--node", node, "a.txt", "-o", ""}, "files"},
      {{"karvelt", "config", "set", "max_c"},
       "compadd ip unsecure_nick_name swicharoo_policy"},  // the first three of the names
      {{"karvelt", "publish", "--name", ""}, ""},
      {{"karvelt", "publish", ""}, "files"},
  };
  for (const auto& c : cases) {
    // Each word is put in single quotes, so an empty last word survives as an element and the
    // tilde reaches the script as typed.
    std::string words;
    for (const std::string& word : c.words) words += " '" + word + "'";
    const std::string script =
        "PATH=" + fs::path(KARVELT_CLI_BINARY).parent_path().string() +
        ":$PATH\nHOME=" + dir().parent_path().string() +
        "\n"
        "_describe() { local -a offer=(\"${(@P)2}\"); print -r -- \"${1} ${offer[1]}\"; }\n"
        "compadd() { local -a offer=(\"${(@P)2}\"); print -r -- \"compadd ${offer[1,3]}\"; }\n"
        "_files() { print -r -- files; }\n"
        "words=(" +
        words +
        ")\n"
        "CURRENT=${#words}; PREFIX=${words[CURRENT]}\n"
        "source ./_karvelt\n";
    write_text(work() / "drive.zsh", script);
    const CommandRun run = run_program_in(work(), {"/usr/bin/zsh", "-f", "drive.zsh"});
    EXPECT_EQ(run.out, c.offered.empty() ? "" : c.offered + "\n") << words << run.err;
  }
}

TEST_F(CliTest, APassphraseCommandGivesTheFirstLineItWrites) {
  // Writes two lines, of which the first is the passphrase. The quoted argument with blanks also
  // shows that the command line is split with regard to quotes.
  const std::string good = "sh -c 'echo \"correct horse battery\"; echo second line'";
  const CommandRun exported = run_in(
      work(), {"--node", dir().string(), "recovery", "export", "b", "--passphrase-command", good},
      true);
  EXPECT_EQ(exported.status, 0) << exported.err;
  write_text(work() / "pass", "correct horse battery\n");
  const std::vector<std::string> import = {"--node", (dir() / "again").string(), "recovery",
                                           "import", "b"};
  // A program named with a folder is found from the directory the command started in.
  write_text(work() / "pw", "#!/bin/sh\necho 'correct horse battery'\n");
  // The right to execute is what separates this script from not-a-program below, which has the
  // same text.
  fs::permissions(work() / "pw", fs::perms::owner_all);
  std::vector<std::string> with_program = import;
  with_program.insert(with_program.end(), {"--passphrase-command", "./pw"});
  const CommandRun from_program = run_in(work(), with_program, true);
  EXPECT_EQ(from_program.status, 0) << from_program.err;
  {
    // With no option given and no terminal, the variable is the remaining source of the
    // passphrase.
    const ScopedVariable command("KARVELT_PASSPHRASE_COMMAND", good);
    const CommandRun imported = run_in(work(), import, true);
    EXPECT_EQ(imported.status, 0) << imported.err;
    // The file variable comes before the command variable.
    const ScopedVariable file("KARVELT_PASSPHRASE_FILE", (work() / "pass").string());
    EXPECT_EQ(run_in(work(), import, true).status, 0);
  }
  // A file nobody may run: the search of PATH passes over it, and named itself it cannot start.
  write_text(work() / "not-a-program", "#!/bin/sh\necho 'correct horse battery'\n");
  const ScopedVariable path("PATH", work().string() + ":" + std::getenv("PATH"));
  // A bare name is searched for and reported as not found, while a path is tried and gives the
  // system's reason. A program that ends with status 3 fails although it wrote the right
  // passphrase, and one whose first line is empty gives none even if the second line would fit.
  const struct {
    std::string command;
    std::string error;
  } failures[] = {
      {"not-a-program", "cannot find the passphrase command's program not-a-program"},
      {"./not-a-program", "cannot run the passphrase command ./not-a-program: Permission denied"},
      {"sh -c 'echo correct horse battery; exit 3'",
       "the passphrase command sh failed with exit status 3"},
      {"sh -c 'kill -9 $$'", "the passphrase command sh did not finish"},
      {"sh -c 'echo; echo correct horse battery'", "the passphrase command sh wrote no passphrase"},
      {"no-such-program-here x",
       "cannot find the passphrase command's program no-such-program-here"},
      {"./missing", "cannot find the passphrase command's program ./missing"},
      {"sh -c 'echo x", "the passphrase command has an unclosed quote"},
      {" \t", "the passphrase command names no program"},
      {"'' x", "the passphrase command names no program"},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.command);
    const CommandRun run = run_in(
        work(),
        {"--node", dir().string(), "recovery", "export", "c", "--passphrase-command", c.command},
        true);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "#Error: " + c.error + "\n");
    EXPECT_EQ(run.out, "");
  }
  // None of the failures above may have written a bundle, not even an empty file.
  EXPECT_FALSE(fs::exists(work() / "c"));
  // Two sources named on the command line contradict each other, which is a usage error. Between
  // two variables there is an order instead, so that case above succeeds.
  const CommandRun both = karvelt(
      {"recovery", "export", "c", "--passphrase-file", "pass", "--passphrase-command", good});
  EXPECT_EQ(both.status, 2);
}

}  // namespace
}  // namespace karvelt
