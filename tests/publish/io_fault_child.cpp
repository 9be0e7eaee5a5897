// Runs one publication step in its own process, for the I/O fault tests to load the fault shim
// into. Exit status: 0 done, 1 an exception reached the caller (its text on standard output),
// 2 the operation returned false, 3 wrong arguments.
//   io_fault_child <node dir> publish <name> <source file>
//   io_fault_child <node dir> folder <name> <base folder> <folder>
//   io_fault_child <node dir> keyfile <file> <text>
#include <exception>
#include <iostream>
#include <string>

#include "karvelt/publish/folder_package.h"
#include "karvelt/publish/insert_data.h"
#include "karvelt/store/locator.h"
#include "karvelt/util/files.h"

namespace {

bool run(int argc, char** argv) {
  const std::string operation = argv[2];
  if (operation == "publish" && argc == 5) {
    return karvelt::publish::insert_our_data(argv[3], "", argv[4]);
  }
  if (operation == "folder" && argc == 6) {
    karvelt::publish::insert_folder(argv[3], argv[4], argv[5], ".*", true);
    return true;
  }
  if (operation == "keyfile" && argc == 5) {
    karvelt::util::write_file_replacing(argv[3], argv[4], karvelt::util::FileMode::kOwnerOnly);
    return true;
  }
  std::exit(3);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 3;
  karvelt::store::set_module_path(argv[1]);
  try {
    return run(argc, argv) ? 0 : 2;
  } catch (const std::exception& error) {
    std::cout << error.what() << std::endl;
    return 1;
  }
}
