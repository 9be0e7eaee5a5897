// Links the installed library as one of the node's other programs would: looks up a setting
// without a node database (the default comes back), then makes a node database, publishes a
// file, gets it back byte for byte, and finds the item file damaged after one byte is flipped.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <span>
#include <string>

#include "karvelt/publish/extract_data.h"
#include "karvelt/publish/insert_data.h"
#include "karvelt/store/configuration.h"
#include "karvelt/store/generate_database.h"
#include "karvelt/store/locator.h"
#include "karvelt/util/byte_sink.h"

namespace {

// Remembers whether the library delivered the output.
class CheckedSink final : public karvelt::util::ByteSink {
 public:
  void append(std::span<const std::uint8_t> bytes) override {
    bytes_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  void finish() override { ++finished_; }
  std::string bytes_;
  int finished_ = 0;
};

bool fail(const char* what) {
  std::cerr << "consumer: " << what << '\n';
  return false;
}

bool round_trip(const std::filesystem::path& node) {
  const std::string data = "the node's own data\n";
  std::ofstream(node / "note.txt", std::ios::binary) << data;
  karvelt::store::create_software_database();
  karvelt::publish::insert_file("note", node.string(), "note.txt");

  CheckedSink good;
  if (karvelt::publish::extract_item("note", good) != karvelt::publish::Verification::kVerified) {
    return fail("the new item is not verified");
  }
  if (good.bytes_ != data || good.finished_ != 1) return fail("extract_item gave other bytes");

  std::fstream item(node / "data/local/note.aes", std::ios::in | std::ios::out | std::ios::binary);
  item.seekg(12);
  const char byte = static_cast<char>(item.get() ^ 1);
  item.seekp(12);
  item.put(byte);
  item.close();
  CheckedSink damaged;
  try {
    karvelt::publish::extract_item("note", damaged);
    return fail("a flipped byte went unnoticed");
  } catch (const karvelt::integrity::IntegrityError&) {
  }
  return damaged.finished_ == 0 || fail("a damaged item was delivered");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return EXIT_FAILURE;
  const std::filesystem::path node = argv[1];
  karvelt::store::set_module_path(node);
  const auto port = karvelt::store::get_configuration_value("port", std::int64_t{46000});
  if (!port || karvelt::store::setting_text(*port) != "46000") return EXIT_FAILURE;
  if (!round_trip(node)) return EXIT_FAILURE;
  std::cout << "consumer ok\n";
  return EXIT_SUCCESS;
}
