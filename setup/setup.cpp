// karvelt-setup: prepares a node in the working directory and the module directory.
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/rsa_helper.h"
#include "crypto/secret_bytes.h"
#include "store/configuration.h"
#include "store/database_connection.h"
#include "store/database_indexes.h"
#include "store/database_query.h"
#include "store/generate_database.h"
#include "util/console.h"
#include "util/files.h"
#include "util/public_ip.h"

namespace {

using karvelt::util::print_line;

#ifdef _WIN32
constexpr std::string_view kNodeExecutable = "./kvt.exe";
#else
constexpr std::string_view kNodeExecutable = "./kvt";
#endif

void generate_key_files() {
  print_line("setup: generate RSA keys");
  const karvelt::crypto::RsaKeyPair pair = karvelt::crypto::generate_rsa_keypair(4096);
  std::string private_text = karvelt::crypto::private_key_text(pair.private_key.get());
  const karvelt::crypto::WipeOnExit wipe(private_text);
  const std::string public_text = karvelt::crypto::public_key_text(pair.public_key.get());
  karvelt::store::set_rsa_hex_keys(private_text, public_text);
  karvelt::util::write_file_replacing("secret_key", private_text,
                                      karvelt::util::FileMode::kOwnerOnly);
  karvelt::util::write_file_replacing("public_key", public_text);
}

// Keeps the stored identity, else adopts the key files unchanged, else makes a
// new pair and writes the key files.
void ensure_identity() {
  if (karvelt::crypto::get_rsa_keypair(true)) {
    print_line("setup: load RSA keys");
    return;
  }
  // "public_key" is only read when "secret_key" was there.
  std::optional<std::string> secret = karvelt::util::read_file_if_exists("./secret_key");
  std::optional<std::string> pub;
  if (secret) pub = karvelt::util::read_file_if_exists("./public_key");
  if (!secret || !pub) {
    generate_key_files();
    return;
  }
  print_line("setup: reuse existing RSA keys");
  karvelt::store::set_rsa_hex_keys(*secret, *pub);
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

void run(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--generate" &&
      !karvelt::store::database_exists()) {
    karvelt::store::create_software_database();
  }
  print_line("[setup]");
  print_line("Welcome to the Karvelt setup!");
  std::filesystem::create_directories("trans");
  if (!karvelt::store::database_exists()) {
    print_line("setup: generate database");
    karvelt::store::create_software_database();
  }
  karvelt::store::create_missing_indexes();
  ensure_identity();
  const std::string ip = karvelt::util::get_public_ip();
  karvelt::store::update("UPDATE configuration_string SET value = ? WHERE name = 'ip'", {ip});
  print_notice(ip);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    run(argc, argv);
  } catch (const std::exception& error) {
    print_line(std::string("#Error: ") + error.what());
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}
