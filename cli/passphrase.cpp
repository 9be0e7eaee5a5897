#include "cli/passphrase.h"

#include <fstream>

#include "cli/command.h"
#include "karvelt/crypto/secret_bytes.h"
#include "karvelt/util/terminal.h"
#include "karvelt/util/utf8.h"

namespace karvelt::cli {
namespace {

// A passphrase file is read up to here; a first line longer than that is cut.
constexpr std::size_t kMaxPassphraseBytes = 4096;

std::string strip_line_end(std::string text) {
  if (const auto end = text.find('\n'); end != std::string::npos) text.resize(end);
  if (text.ends_with('\r')) text.pop_back();
  return text;
}

std::string from_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string text(kMaxPassphraseBytes, '\0');
  if (in) in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (!in && !in.eof()) {
    crypto::WipeOnExit wipe(text);
    throw CommandError("cannot read the passphrase file " + util::path_to_utf8(file));
  }
  text.resize(static_cast<std::size_t>(in.gcount()));
  std::string line = strip_line_end(text);
  crypto::WipeOnExit wipe(text);
  return line;
}

}  // namespace

std::string read_passphrase(const std::optional<std::filesystem::path>& file, bool confirm) {
  if (file) return from_file(*file);
  std::optional<util::Terminal> terminal = util::Terminal::open();
  if (!terminal) {
    throw CommandError("no terminal to ask for the passphrase on: use --passphrase-file FILE");
  }
  std::string first =
      terminal->read_hidden_line("Passphrase of the recovery bundle: ", kMaxPassphraseBytes);
  if (!confirm) return first;
  std::string second =
      terminal->read_hidden_line("The same passphrase again: ", kMaxPassphraseBytes);
  const crypto::WipeOnExit wipe(second);
  if (first != second) {
    crypto::WipeOnExit wipe_first(first);
    throw CommandError("the two passphrases differ");
  }
  return first;
}

}  // namespace karvelt::cli
