// A holder chooses every byte of its answer to a holding proof over the tree. The input is read
// as: one byte of the count of pieces asked (taken modulo kMaxProofPieces, plus 1), 32 bytes of
// nonce, and the rest as the answer. The file challenged is fixed for the run (five pieces and
// a few bytes, so that its tree carries an odd node up), with its tree beside it.
// Property: the check passes exactly when the answer is the honest proof for that nonce, byte for
// byte (a proof over a tree of SHA-256 has one form), and never reads past the answer.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>

#include "karvelt/integrity/hash_tree.h"
#include "karvelt/integrity/held_tree_internal.h"
#include "karvelt/integrity/tree_proof.h"
#include "karvelt/util/beneath_internal.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

namespace fs = std::filesystem;
using karvelt::Bytes;
using karvelt::fuzz::check;
namespace integrity = karvelt::integrity;

struct Held {
  fs::path folder;
  Bytes file;
  karvelt::crypto::Sha256Digest root;
};

void write_bytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// The copy and its tree, laid down once for the whole run.
const Held& held() {
  static const Held* const made = [] {
    const fs::path base = fs::is_directory("/dev/shm") ? "/dev/shm" : fs::temp_directory_path();
    std::string pattern = (base / "karvelt-fuzz-XXXXXX").string();
    check(mkdtemp(pattern.data()) != nullptr, "no temporary folder");
    Bytes file(5 * integrity::kPieceBytes + 3);
    for (std::size_t i = 0; i < file.size(); ++i)
      file[i] = static_cast<std::uint8_t>(i * 13 + i / 7);
    Bytes leaves;
    for (std::size_t at = 0; at < file.size(); at += integrity::kPieceBytes) {
      const auto leaf = integrity::leaf_hash(
          std::span(file).subspan(at, std::min(integrity::kPieceBytes, file.size() - at)));
      leaves.insert(leaves.end(), leaf.begin(), leaf.end());
    }
    write_bytes(fs::path(pattern) / "copy", file);
    write_bytes(fs::path(pattern) / "tree", integrity::held_tree_file(1, file.size(), leaves));
    std::atexit([] { fs::remove_all(held().folder); });
    return new Held{pattern, file, integrity::tree_root(file)};
  }();
  return *made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Held& h = held();
  if (size < 1 + integrity::kProofNonceBytes) return 0;
  const std::size_t count = data[0] % integrity::kMaxProofPieces + 1;
  const std::span<const std::uint8_t> nonce(data + 1, integrity::kProofNonceBytes);
  // A copy of the answer of its own size, so that a read past it is caught.
  const Bytes answer(data + 1 + integrity::kProofNonceBytes, data + size);

  const karvelt::util::FileDescriptor folder = karvelt::util::open_folder(h.folder);
  const auto copy = karvelt::util::open_regular_entry(folder, "copy");
  const std::optional<integrity::HeldTree> tree = integrity::HeldTree::open(
      *karvelt::util::open_regular_entry(folder, "tree"), "tree", 1, h.file.size());
  check(copy && tree, "the held copy or its tree does not open");
  const std::optional<Bytes> honest =
      integrity::prove_pieces(*copy, "copy", *tree, h.file.size(), nonce, count);
  check(honest && integrity::proof_holds(h.root, h.file.size(), nonce, count, *honest),
        "the honest proof does not hold");
  check(integrity::proof_holds(h.root, h.file.size(), nonce, count, answer) == (answer == *honest),
        "an answer other than the honest proof holds, or the honest one does not");
  return 0;
}
