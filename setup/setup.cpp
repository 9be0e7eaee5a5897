// karvelt-setup: prepares a node in the working directory and the module directory.
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "karvelt/crypto/identity_files.h"
#include "karvelt/crypto/rsa_helper.h"
#include "karvelt/store/configuration.h"
#include "karvelt/store/database_connection.h"
#include "karvelt/store/database_indexes.h"
#include "karvelt/store/database_query_nodes.h"
#include "karvelt/store/file_names.h"
#include "karvelt/store/generate_database.h"
#include "karvelt/util/console.h"
#include "karvelt/util/error.h"
#include "karvelt/util/file_access_internal.h"
#include "karvelt/util/files.h"
#include "karvelt/util/program_folders_internal.h"
#include "karvelt/util/public_ip.h"
#include "karvelt/util/utf8.h"

namespace {

using karvelt::store::kRegistryFolderName;
using karvelt::store::kSetupLockFileName;
using karvelt::util::print_line;

#ifdef _WIN32
constexpr std::string_view kNodeExecutable = "./kvt.exe";
#else
constexpr std::string_view kNodeExecutable = "./kvt";
#endif

// Says what is wrong with the node folder before anything slow happens: a
// database that is no regular file, a folder or a database this process
// cannot write.
void check_node_folder() {
  const std::filesystem::path database = karvelt::store::get_database_file_path();
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(database, ec);
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    throw std::filesystem::filesystem_error(
        "the node database is not a regular file", database,
        std::make_error_code(std::filesystem::is_directory(status) ? std::errc::is_a_directory
                                                                   : std::errc::invalid_argument));
  }
  karvelt::util::require_writable_directory(database.parent_path(),
                                            "the node folder is not writable");
  if (std::filesystem::is_regular_file(status)) {
    if (const std::error_code error = karvelt::util::read_write_access(database)) {
      throw std::filesystem::filesystem_error("the node database is not writable", database, error);
    }
  }
}

// A private key is never destroyed: an old secret_key is put away before a new pair is made.
// The pair is written as key files first ("public_key" before "secret_key") and stored last: a
// kill leaves no secret_key (a new pair is made next time) or two files of one pair (adopted
// next time), never a stored pair without its files.
void generate_key_files(bool secret_key_found) {
  print_line("setup: generate RSA keys");
  karvelt::util::require_writable_directory(".", "the key folder is not writable");
  if (secret_key_found) {
    print_line("setup: kept the old secret key as " + karvelt::crypto::keep_secret_key_file());
  }
  karvelt::crypto::make_identity();
}

// Keeps the stored identity, else adopts the key files unchanged, else makes a
// new pair and writes the key files.
void ensure_identity() {
  karvelt::crypto::remove_key_file_temporaries();
  if (karvelt::crypto::get_rsa_keypair(true)) {
    print_line("setup: load RSA keys");
    return;
  }
  const karvelt::crypto::KeyFileTexts files = karvelt::crypto::read_key_files();
  if (!files.secret || !files.pub) {
    generate_key_files(files.secret.has_value());
    return;
  }
  karvelt::crypto::check_key_files(*files.secret, *files.pub);
  print_line("setup: reuse existing RSA keys");
  karvelt::crypto::adopt_key_files(*files.secret, *files.pub);
}

// The learnt address, else the one already set (an operator may have set it by
// hand), else the unknown address a new node database holds.
std::string public_address() {
  if (std::optional<std::string> learnt = karvelt::util::discover_public_ip()) return *learnt;
  const std::optional<karvelt::store::Setting> current = karvelt::store::get_configuration_value(
      "ip", karvelt::store::Setting(std::string(karvelt::util::kUnknownPublicAddress)));
  return karvelt::store::setting_text(*current);
}

std::string port_text() {
  const std::optional<karvelt::store::Setting> port =
      karvelt::store::get_configuration_value("port");
  return port ? karvelt::store::setting_text(*port) : std::string("(not set)");
}

void print_notice(const std::string& ip) {
  const std::string exe(kNodeExecutable);
  print_line("IMPORTANT NOTICE!");
  print_line("Your public ip address was set to: " + ip);
  print_line("Your public port was set to: " + port_text());
  print_line("You need to verify if this is the ip:port you want to use,");
  print_line("and route the incoming traffic to this local PC!");
  print_line("To change ip or port, use these commands:");
  print_line(exe + " -p ip 123.1.2.3");
  print_line(exe + " -p port 20000");
  print_line("");
  print_line("You can check the routing by starting the listener and run:");
  print_line(exe + " -test");
}

// Everything up to the stored identity, under the setup lock: setups started
// at once in one node folder make one database and one identity.
void prepare_node(bool generate_first) {
  const std::filesystem::path database = karvelt::store::get_database_file_path();
  const karvelt::util::FileDescriptor lock =
      karvelt::util::lock_exclusive(database.parent_path() / kSetupLockFileName);
  karvelt::util::remove_stale_temporaries(database);
  if (generate_first && !karvelt::store::database_exists()) {
    karvelt::store::create_software_database();
  }
  print_line("[setup]");
  print_line("Welcome to the Karvelt setup!");
  karvelt::util::create_owner_only_directories(kRegistryFolderName);
  if (!karvelt::store::database_exists()) {
    print_line("setup: generate database");
    karvelt::store::create_software_database();
  }
  karvelt::store::create_missing_indexes();
  ensure_identity();
}

void print_help() {
  print_line("Usage: karvelt-setup [--generate]");
  print_line(
      "Prepares a Karvelt node in the folder of this program: the node database karvelt.db,");
  print_line("the identity key pair with its files secret_key and public_key, the folder trans,");
  print_line(
      "and the node's public address. karvelt init DIR copies it into DIR and runs it there.");
  print_line("  --generate  create the node database before anything else is printed");
  print_line("  --help      print this help and exit");
  print_line("  --version   print the version and exit");
}

// The node lives in the module directory: a setup command run from the system's folder of
// programs (on the PATH, perhaps as root) would put a database and key files among them.
void refuse_program_folder() {
  const std::filesystem::path folder = karvelt::store::get_database_file_path().parent_path();
  if (karvelt::util::is_system_program_folder(folder)) {
    throw karvelt::Error(karvelt::util::path_to_utf8(folder) +
                         " is a folder of the system's programs, not a node folder: make a node "
                         "with karvelt init DIR");
  }
}

void run(int argc, char** argv) {
  refuse_program_folder();
  check_node_folder();
  prepare_node(argc > 1 && std::string_view(argv[1]) == "--generate");
  const std::string ip = public_address();
  karvelt::store::set_configuration_value("ip", karvelt::store::Setting(ip));
  print_notice(ip);
}

}  // namespace

int main(int argc, char** argv) {
  karvelt::util::prepare_console();
  // Asked anywhere on the line, these answer without touching the folder.
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      print_help();
      return EXIT_SUCCESS;
    }
    if (argument == "--version") {
      print_line(std::string("karvelt-setup ") + KARVELT_VERSION);
      return EXIT_SUCCESS;
    }
  }
  try {
    run(argc, argv);
  } catch (const std::exception& error) {
    print_line(std::string("#Error: ") + error.what());
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}
