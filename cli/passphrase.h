// The passphrase of a recovery bundle: from a file or a program the operator names, or asked on
// the terminal without echo. Never from the command line, where other users and the shell
// history see it.
#ifndef KARVELT_CLI_PASSPHRASE_H_
#define KARVELT_CLI_PASSPHRASE_H_

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace karvelt::cli {

// At most one of the two is set; with neither, the terminal is asked.
struct PassphraseSource {
  std::optional<std::filesystem::path> file;
  // A command line: split by command_words, run without a shell.
  std::optional<std::string> command;
};

// The words of a passphrase command: split at spaces and tabs; a part in single or double quotes
// keeps its spaces and loses its quotes, a quote of the other kind inside it is an ordinary
// character; nothing else is special (no variables, patterns, pipes or escapes), so a Windows
// path is written as it is. Throws CommandError for an empty command and an unclosed quote.
std::vector<std::string> command_words(std::string_view command);

// From the source's file: its first line (the line end stripped). From its command: the first
// line the program writes on its standard output; it must end with exit status 0 and write a
// line that is not empty. Else asked on the controlling terminal with echo off, twice when
// `confirm` (both answers must agree). Throws CommandError when the file cannot be read, when the
// command cannot run or fails, when there is no terminal, and when the two answers differ; no
// message shows what the command wrote. The caller wipes the result (crypto::WipeOnExit).
std::string read_passphrase(const PassphraseSource& source, bool confirm);

}  // namespace karvelt::cli

#endif  // KARVELT_CLI_PASSPHRASE_H_
