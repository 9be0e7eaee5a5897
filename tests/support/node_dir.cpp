/*
 * Gives each test its own folder and undoes the process-wide changes afterwards, and holds small
 * file and text helpers. SetUp points the working directory, the module path and the library's
 * console at the fixture; TearDown detaches them before it deletes the folder. Because these
 * settings belong to the whole process, two such fixtures cannot be active at once.
 */
#include "tests/support/node_dir.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>

#include "karvelt/store/locator.h"
#include "karvelt/util/console.h"

namespace karvelt::testing {

void NodeDirTest::SetUp() {
  // A fresh folder of a random name; creating it fails when the name is taken.
  std::random_device random;
  // The loop below runs only while dir_ is empty, so an old value would be reused though its
  // folder is gone.
  dir_.clear();  // a test may set up again after tearing down
  for (int attempt = 0; dir_.empty(); ++attempt) {
    ASSERT_LT(attempt, 100) << "no fresh node folder in " << ::testing::TempDir();
    const std::filesystem::path candidate =
        std::filesystem::path(::testing::TempDir()) / ("karvelt-node-" + std::to_string(random()));
    // create_directory returns false for an existing folder, which leads to another name; other
    // errors throw.
    if (std::filesystem::create_directory(candidate)) dir_ = candidate;
  }
  std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
  previous_cwd_ = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  store::set_module_path(dir_);
  util::set_console(&console_);
}

void NodeDirTest::TearDown() {
  util::set_console(nullptr);
  store::set_module_path({});
  // Leaves the folder before removing it, since Windows does not delete a process's working
  // directory.
  std::filesystem::current_path(previous_cwd_);
  // A failed removal must not fail the test, so its error is dropped.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::string NodeDirTest::take_output() {
  std::string text = console_.str();
  console_.str({});
  return text;
}

std::vector<std::string> NodeDirTest::take_lines() { return split_lines(take_output()); }

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_text(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::span<const std::uint8_t> span_of(const std::string& bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

// A final line end adds no empty line, but empty lines between others are kept: "a\n\nb\n" gives
// "a", "", "b", and an empty text gives no lines.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

bool symlinks_allowed() {
#ifdef _WIN32
  const std::filesystem::path probe = ".karvelt-symlink-probe";
  std::error_code error;
  // The target need not exist, as a link may dangle; only whether the link can be made matters.
  std::filesystem::create_symlink("nowhere", probe, error);
  if (error) return false;
  std::filesystem::remove(probe, error);
#endif
  return true;
}

int exit_status_of(int status) {
#ifdef _WIN32
  return status;
#else
  // For example, 256 becomes 0 and -1 becomes 255.
  return status & 0xff;
#endif
}

}  // namespace karvelt::testing
