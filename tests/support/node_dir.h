// Test fixture: a fresh node directory per test, used as both the module
// directory and the working directory, with the console captured.
#ifndef KARVELT_TESTS_SUPPORT_NODE_DIR_H_
#define KARVELT_TESTS_SUPPORT_NODE_DIR_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <sstream>
#include <string>
#include <vector>

namespace karvelt::testing {

class NodeDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Everything printed on the library's console since SetUp or the last take.
  std::string take_output();
  // The same, split into lines (without their line ends).
  std::vector<std::string> take_lines();

  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  std::filesystem::path previous_cwd_;
  std::ostringstream console_;
};

// Reads a whole file as text.
std::string read_text(const std::filesystem::path& file);
// Creates or replaces a file holding exactly `text`.
void write_text(const std::filesystem::path& file, const std::string& text);
// Splits a text into lines (without their line ends).
std::vector<std::string> split_lines(const std::string& text);
// The names in `folder`, sorted.
std::vector<std::string> names_in(const std::filesystem::path& folder);
// The bytes of a text, for a source or sink that takes spans.
std::span<const std::uint8_t> span_of(const std::string& bytes);

// Whether this process may make symbolic links in the working directory: Windows allows it only
// with a privilege or in developer mode, and Wine not at all.
bool symlinks_allowed();

// The exit status a parent sees for exit(status): the low byte on POSIX systems, the whole int on
// Windows.
int exit_status_of(int status);

}  // namespace karvelt::testing

#endif  // KARVELT_TESTS_SUPPORT_NODE_DIR_H_
