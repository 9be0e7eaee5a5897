#include "karvelt/util/program_output.h"

#include <algorithm>
#include <string_view>
#include <system_error>
#include <vector>

#include "karvelt/util/arguments.h"
#include "karvelt/util/child_process_internal.h"
#include "karvelt/util/utf8.h"

namespace karvelt::util {
namespace {

#ifdef _WIN32
constexpr char kPathListSeparator = ';';
constexpr std::string_view kExecutableSuffixes[] = {"", ".exe"};
#else
constexpr char kPathListSeparator = ':';
constexpr std::string_view kExecutableSuffixes[] = {""};
#endif

bool regular_file_at(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

// What the search of PATH takes: a regular file, and on POSIX systems one that someone may run,
// as the shells' own search passes over the others.
bool is_program_file(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (error || !std::filesystem::is_regular_file(status)) return false;
#ifdef _WIN32
  return true;
#else
  using std::filesystem::perms;
  return (status.permissions() & (perms::owner_exec | perms::group_exec | perms::others_exec)) !=
         perms::none;
#endif
}

}  // namespace

std::optional<std::filesystem::path> find_program(const std::string& name) {
  const std::filesystem::path given = path_from_utf8(name);
  if (name.empty()) return std::nullopt;
  if (given.has_parent_path() || given.is_absolute()) {
    if (regular_file_at(given)) return given;
    return std::nullopt;
  }
  const std::string folders = environment_variable("PATH").value_or("");
  for (std::size_t start = 0; start <= folders.size();) {
    std::size_t end = folders.find(kPathListSeparator, start);
    if (end == std::string::npos) end = folders.size();
    // An empty entry is no folder: searching the current one would run whatever lies there.
    if (end > start) {
      const std::filesystem::path folder = path_from_utf8(folders.substr(start, end - start));
      for (const std::string_view suffix : kExecutableSuffixes) {
        const std::filesystem::path candidate = folder / path_from_utf8(name + std::string(suffix));
        if (is_program_file(candidate)) return candidate;
      }
    }
    start = end + 1;
  }
  return std::nullopt;
}

ProgramLine first_output_line(const std::filesystem::path& program,
                              std::span<const std::string> args, std::size_t max_bytes,
                              std::chrono::milliseconds limit) {
  std::vector<std::filesystem::path> arguments;
  arguments.reserve(args.size());
  for (const std::string& arg : args) arguments.push_back(path_from_utf8(arg));
  ChildProcess child = ChildProcess::start(program, arguments);
  child.close_input();
  ProgramLine result;
  std::string& text = result.line;
  PipeSource output(child.output(), limit);
  // Read to its end: a program that writes more after the line (a password manager's further
  // fields) must not be broken off by a closed pipe. Only the first line is kept.
  bool line_complete = false;
  for (;;) {
    const std::span<const std::uint8_t> piece = output.next();
    if (piece.empty()) break;
    if (line_complete || text.size() >= max_bytes) continue;
    const std::size_t taken = std::min(piece.size(), max_bytes - text.size());
    text.append(reinterpret_cast<const char*>(piece.data()), taken);
    line_complete = text.find('\n') != std::string::npos;
  }
  result.status = child.wait(limit);
  if (const auto end = text.find('\n'); end != std::string::npos) {
    std::fill(text.begin() + static_cast<std::ptrdiff_t>(end), text.end(), '\0');
    text.resize(end);
  }
  if (text.ends_with('\r')) text.pop_back();
  return result;
}

}  // namespace karvelt::util
