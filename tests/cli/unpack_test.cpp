// Unpacking folder packages whose bytes are damaged: each ends in a CommandError, never a crash.
// The inputs are the fuzz target's findings, kept in its corpus (two leading bytes that steer the
// target, then the package).
#include "cli/unpack.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>

#include "cli/command.h"
#include "tests/support/node_dir.h"

namespace karvelt::cli {
namespace {

using testing::read_text;

NextChunk one_chunk(const std::string& bytes) {
  return [&bytes, given = false]() mutable -> std::span<const std::uint8_t> {
    if (given) return {};
    given = true;
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
  };
}

class UnpackTest : public testing::NodeDirTest {};

TEST_F(UnpackTest, DamagedPackagesAreRefusedWithAMessage) {
  struct Case {
    const char* finding;
    const char* message;
  };
  const Case cases[] = {
      // libarchive sets no error text for a gzip stream cut off before its trailer.
      {"gzip_header_only", "not a folder package: unexplained archive failure"},
      {"entry_without_name", "not a folder package: an archive entry has no name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.finding);
    const std::string package = read_text(std::filesystem::path(KARVELT_SOURCE_DIR) /
                                          "tests/fuzz/corpus/folder_unpack" / c.finding)
                                    .substr(2);
    try {
      unpack_folder_package(one_chunk(package), c.finding, false);
      ADD_FAILURE() << "unpacked";
    } catch (const CommandError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

TEST_F(UnpackTest, AFailureOfTheChunkSourceReachesTheCaller) {
  const NextChunk failing = []() -> std::span<const std::uint8_t> {
    throw std::runtime_error("item file ends early");
  };
  try {
    unpack_folder_package(failing, "out", false);
    ADD_FAILURE() << "unpacked";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "item file ends early");
  }
}

}  // namespace
}  // namespace karvelt::cli
