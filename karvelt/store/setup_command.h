// The setup command (karvelt-setup) as a program that makes and keeps a node folder: its file
// name, and running the copy a node folder holds.
//
// Threads: run_setup_command may run on several threads at once, each waiting for its own run.
#ifndef KARVELT_STORE_SETUP_COMMAND_H_
#define KARVELT_STORE_SETUP_COMMAND_H_

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace karvelt::store {

// The setup command's executable file, as installed and as a node folder holds it.
#ifdef _WIN32
inline constexpr std::string_view kSetupFileName = "karvelt-setup.exe";
#else
inline constexpr std::string_view kSetupFileName = "karvelt-setup";
#endif

// Runs `folder`/kSetupFileName with `arguments` in the working directory `folder` and waits for
// it, as a shell would: it shares this process's standard input, output and error, so its lines
// reach the operator as it prints them. Returns its exit status; one ended by a signal gives 128
// plus the signal's number. Throws when it cannot be started.
int run_setup_command(const std::filesystem::path& folder,
                      const std::vector<std::string>& arguments);

}  // namespace karvelt::store

#endif  // KARVELT_STORE_SETUP_COMMAND_H_
