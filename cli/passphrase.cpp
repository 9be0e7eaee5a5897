#include "cli/passphrase.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <span>
#include <system_error>

#include "cli/command.h"
#include "cli/node_folder.h"
#include "karvelt/crypto/secret_bytes.h"
#include "karvelt/util/program_output.h"
#include "karvelt/util/terminal.h"
#include "karvelt/util/utf8.h"

namespace karvelt::cli {
namespace {

// A passphrase file or command's output is read up to here; a first line longer than that is
// cut.
constexpr std::size_t kMaxPassphraseBytes = 4096;

// How long a passphrase command may take to answer and to end: long enough for one that asks a
// person (a password manager's unlock dialog).
constexpr std::chrono::minutes kCommandLimit{5};

std::string strip_line_end(std::string text) {
  if (const auto end = text.find('\n'); end != std::string::npos) text.resize(end);
  // The carriage return is dropped after the cut at the newline, so "word\r\n" becomes "word".
  if (text.ends_with('\r')) text.pop_back();
  return text;
}

std::string from_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string text(kMaxPassphraseBytes, '\0');
  if (in) in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (!in && !in.eof()) {
    crypto::WipeOnExit wipe(text);
    throw CommandError("cannot read the passphrase file " + util::path_to_utf8(file));
  }
  text.resize(static_cast<std::size_t>(in.gcount()));
  std::string line = strip_line_end(text);
  crypto::WipeOnExit wipe(text);
  return line;
}

std::string from_command(const std::string& command) {
  const std::vector<std::string> words = command_words(command);
  const std::string& name = words.front();
  // A program given with a folder is taken from the directory the command was started in, as
  // every path typed; a bare name is looked up in PATH.
  const std::optional<std::filesystem::path> program = util::find_program(
      util::path_from_utf8(name).has_parent_path() ? util::path_to_utf8(typed_path(name)) : name);
  if (!program) throw CommandError("cannot find the passphrase command's program " + name);
  util::ProgramLine answer;
  try {
    answer = util::first_output_line(*program, std::span(words).subspan(1), kMaxPassphraseBytes,
                                     kCommandLimit);
  } catch (const std::system_error& e) {
    // The system's reason alone ("Permission denied"), without the call that gave it.
    throw CommandError("cannot run the passphrase command " + name + ": " + e.code().message());
  } catch (const Error& e) {
    throw CommandError("cannot run the passphrase command " + name + ": " + e.what());
  }
  crypto::WipeOnExit wipe(answer.line);
  if (!answer.status) throw CommandError("the passphrase command " + name + " did not finish");
  if (*answer.status != 0) {
    throw CommandError("the passphrase command " + name + " failed with exit status " +
                       std::to_string(*answer.status));
  }
  if (answer.line.empty()) {
    throw CommandError("the passphrase command " + name + " wrote no passphrase");
  }
  return std::string(answer.line);
}

}  // namespace

std::vector<std::string> command_words(std::string_view command) {
  std::vector<std::string> words;
  std::optional<std::string> word;
  char quote = 0;
  for (const char c : command) {
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else {
        word->push_back(c);
      }
    } else if (c == ' ' || c == '\t') {
      if (word) words.push_back(std::move(*word));
      word.reset();
    } else {
      if (!word) word.emplace();
      if (c == '\'' || c == '"') {
        quote = c;
      } else {
        word->push_back(c);
      }
    }
  }
  if (quote != 0) throw CommandError("the passphrase command has an unclosed quote");
  if (word) words.push_back(std::move(*word));
  if (words.empty() || words.front().empty()) {
    throw CommandError("the passphrase command names no program");
  }
  return words;
}

std::string read_passphrase(const PassphraseSource& source, bool confirm) {
  if (source.file) return from_file(*source.file);
  if (source.command) return from_command(*source.command);
  std::optional<util::Terminal> terminal = util::Terminal::open();
  if (!terminal) {
    throw CommandError(
        "no terminal to ask for the passphrase on: use --passphrase-file FILE or "
        "--passphrase-command COMMAND");
  }
  std::string first =
      terminal->read_hidden_line("Passphrase of the recovery bundle: ", kMaxPassphraseBytes);
  if (!confirm) return first;
  std::string second =
      terminal->read_hidden_line("The same passphrase again: ", kMaxPassphraseBytes);
  const crypto::WipeOnExit wipe(second);
  if (first != second) {
    crypto::WipeOnExit wipe_first(first);
    throw CommandError("the two passphrases differ");
  }
  return first;
}

}  // namespace karvelt::cli
