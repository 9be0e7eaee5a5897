// The passphrase of a recovery bundle: from a file the operator names, or asked on the terminal
// without echo. Never from the command line, where other users and the shell history see it.
#ifndef KARVELT_CLI_PASSPHRASE_H_
#define KARVELT_CLI_PASSPHRASE_H_

#include <filesystem>
#include <optional>
#include <string>

namespace karvelt::cli {

// The first line of `file` (its line end stripped) when given; else asked on the controlling
// terminal with echo off, twice when `confirm` (both answers must agree). Throws CommandError
// when the file cannot be read, when there is no terminal, and when the two answers differ. The
// caller wipes the result (crypto::WipeOnExit).
std::string read_passphrase(const std::optional<std::filesystem::path>& file, bool confirm);

}  // namespace karvelt::cli

#endif  // KARVELT_CLI_PASSPHRASE_H_
