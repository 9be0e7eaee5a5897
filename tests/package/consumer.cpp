// Links the installed library and looks up a setting without a node database,
// which must hand back the default.
#include <cstdint>
#include <cstdlib>
#include <iostream>

#include "store/configuration.h"
#include "store/locator.h"

int main(int argc, char** argv) {
  if (argc > 1) karvelt::store::set_module_path(argv[1]);
  const auto port = karvelt::store::get_configuration_value("port", std::int64_t{46000});
  if (!port || karvelt::store::setting_text(*port) != "46000") return EXIT_FAILURE;
  std::cout << "consumer ok\n";
  return EXIT_SUCCESS;
}
