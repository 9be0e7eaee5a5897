// karvelt-setup: prepares a node in the working directory and the module directory.
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iomanip>
#include <locale>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

#include "karvelt/crypto/rsa_helper.h"
#include "karvelt/crypto/secret_bytes.h"
#include "karvelt/store/configuration.h"
#include "karvelt/store/database_connection.h"
#include "karvelt/store/database_indexes.h"
#include "karvelt/store/database_query_keys.h"
#include "karvelt/store/database_query_nodes.h"
#include "karvelt/store/file_names.h"
#include "karvelt/store/generate_database.h"
#include "karvelt/util/console.h"
#include "karvelt/util/error.h"
#include "karvelt/util/file_access.h"
#include "karvelt/util/files.h"
#include "karvelt/util/public_ip.h"

namespace {

using karvelt::store::kPublicKeyFileName;
using karvelt::store::kRegistryFolderName;
using karvelt::store::kSecretKeyFileName;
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

// Both texts must be keys and belong together; the error names the file.
void check_key_texts(std::string_view secret, std::string_view pub) {
  karvelt::crypto::PkeyPtr private_key;
  karvelt::crypto::PkeyPtr public_key;
  try {
    private_key = karvelt::crypto::private_key_from_text(secret);
  } catch (const karvelt::Error& error) {
    throw karvelt::Error(std::string(kSecretKeyFileName) +
                         " holds no private key: " + error.what());
  }
  try {
    public_key = karvelt::crypto::public_key_from_text(pub);
  } catch (const karvelt::Error& error) {
    throw karvelt::Error(std::string(kPublicKeyFileName) + " holds no public key: " + error.what());
  }
  if (karvelt::crypto::public_key_text(private_key.get()) !=
      karvelt::crypto::public_key_text(public_key.get())) {
    throw karvelt::Error(std::string(kPublicKeyFileName) + " does not hold the public key of " +
                         std::string(kSecretKeyFileName));
  }
}

// The time now as "YYYYMMDDThhmmssZ". Calendar arithmetic on the system clock, which counts UTC
// without leap seconds everywhere since C++20, so no thread-unsafe or platform-only time call
// is needed.
std::string utc_stamp() {
  namespace chrono = std::chrono;
  const chrono::sys_seconds now = chrono::floor<chrono::seconds>(chrono::system_clock::now());
  const chrono::sys_days today = chrono::floor<chrono::days>(now);
  const chrono::year_month_day date(today);
  const chrono::hh_mm_ss time_of_day(now - today);
  std::ostringstream text;
  // Digits only, whatever locale a host installed.
  text.imbue(std::locale::classic());
  text << std::setfill('0') << std::setw(4) << static_cast<int>(date.year()) << std::setw(2)
       << static_cast<unsigned>(date.month()) << std::setw(2) << static_cast<unsigned>(date.day())
       << 'T' << std::setw(2) << time_of_day.hours().count() << std::setw(2)
       << time_of_day.minutes().count() << std::setw(2) << time_of_day.seconds().count() << 'Z';
  return text.str();
}

// A private key is never destroyed: the old file gets an owner-only name of
// its own beside it before a new pair is made.
void back_up_secret_key() {
  karvelt::util::make_owner_only(kSecretKeyFileName);
  const std::string base = std::string(kSecretKeyFileName) + ".backup-" + utc_stamp();
  std::string backup = base;
  for (int n = 1; !karvelt::util::rename_no_replace(kSecretKeyFileName, backup); ++n) {
    backup = base + "-" + std::to_string(n);
  }
  karvelt::util::sync_folder(".");
  print_line("setup: kept the old secret key as " + backup);
}

// The key files come first, "public_key" before "secret_key", and the row
// last: a kill leaves no secret_key (a new pair is made next time) or two
// files of one pair (adopted next time), never a stored pair without its files.
void generate_key_files(bool secret_key_found) {
  print_line("setup: generate RSA keys");
  karvelt::util::require_writable_directory(".", "the key folder is not writable");
  if (secret_key_found) back_up_secret_key();
  const karvelt::crypto::RsaKeyPair pair = karvelt::crypto::generate_rsa_keypair(4096);
  std::string private_text = karvelt::crypto::private_key_text(pair.private_key.get());
  const karvelt::crypto::WipeOnExit wipe(private_text);
  const std::string public_text = karvelt::crypto::public_key_text(pair.public_key.get());
  karvelt::util::write_file_replacing(kPublicKeyFileName, public_text);
  karvelt::util::write_file_replacing(kSecretKeyFileName, private_text,
                                      karvelt::util::FileMode::kOwnerOnly);
  karvelt::util::make_owner_only(karvelt::store::get_database_file_path());
  karvelt::store::set_rsa_hex_keys(private_text, public_text);
}

void adopt_key_files(std::string_view secret, std::string_view pub) {
  check_key_texts(secret, pub);
  print_line("setup: reuse existing RSA keys");
  karvelt::util::make_owner_only(kSecretKeyFileName);
  karvelt::util::make_owner_only(karvelt::store::get_database_file_path());
  karvelt::store::set_rsa_hex_keys(secret, pub);
}

// Keeps the stored identity, else adopts the key files unchanged, else makes a
// new pair and writes the key files.
void ensure_identity() {
  karvelt::util::remove_stale_temporaries(kSecretKeyFileName);
  karvelt::util::remove_stale_temporaries(kPublicKeyFileName);
  if (karvelt::crypto::get_rsa_keypair(true)) {
    print_line("setup: load RSA keys");
    return;
  }
  // "public_key" is only read when "secret_key" was there.
  std::optional<std::string> secret = karvelt::util::read_file_if_exists(kSecretKeyFileName);
  std::string empty;
  const karvelt::crypto::WipeOnExit wipe(secret ? *secret : empty);
  std::optional<std::string> pub;
  if (secret) pub = karvelt::util::read_file_if_exists(kPublicKeyFileName);
  if (!secret || !pub) {
    generate_key_files(secret.has_value());
    return;
  }
  adopt_key_files(*secret, *pub);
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

void run(int argc, char** argv) {
  check_node_folder();
  prepare_node(argc > 1 && std::string_view(argv[1]) == "--generate");
  const std::string ip = public_address();
  karvelt::store::set_configuration_value("ip", karvelt::store::Setting(ip));
  print_notice(ip);
}

}  // namespace

int main(int argc, char** argv) {
  karvelt::util::prepare_console();
  try {
    run(argc, argv);
  } catch (const std::exception& error) {
    print_line(std::string("#Error: ") + error.what());
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}
