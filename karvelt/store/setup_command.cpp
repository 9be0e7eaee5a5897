/*
 * Runs the setup program a node folder holds, with that same folder as its working directory.
 */
#include "karvelt/store/setup_command.h"

#include "karvelt/util/run_program_internal.h"

namespace karvelt::store {

int run_setup_command(const std::filesystem::path& folder,
                      const std::vector<std::string>& arguments) {
  return util::run_program(folder / kSetupFileName, arguments, folder);
}

}  // namespace karvelt::store
