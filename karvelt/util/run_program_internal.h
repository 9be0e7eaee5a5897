// Runs another program to its end, as a shell would: it shares this process's standard input,
// output and error, so its lines reach the operator as it prints them.
#ifndef KARVELT_UTIL_RUN_PROGRAM_INTERNAL_H_
#define KARVELT_UTIL_RUN_PROGRAM_INTERNAL_H_

#include <filesystem>
#include <string>
#include <vector>

namespace karvelt::util {

// Runs `program` with `arguments` in the working directory `directory` and waits for it.
// Returns its exit status; a program ended by a signal gives 128 plus the signal's number, as
// shells report it. Throws when the program cannot be started.
int run_program(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                const std::filesystem::path& directory);

}  // namespace karvelt::util

#endif  // KARVELT_UTIL_RUN_PROGRAM_INTERNAL_H_
