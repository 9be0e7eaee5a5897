// One publication step per run, for side-by-side timing and peak-RSS measurement against
// standard tools (bench/compare_publication.sh):
//   publication_tool init <node dir>                      creates the node database (not timed)
//   publication_tool publish <node dir> <name> <file>     insert_our_data
//   publication_tool publish-bare <node dir> <name> <file>   the same without holding challenges
//   publication_tool ctr <file>                           bare AES-256-CTR pass, 1 MiB pieces
//   publication_tool stream <sha256|tree> <file> <out>    the write of a new version alone: AES-CTR
//                                                         into a durable file, its ciphertext
//                                                         hashed as one SHA-256 stream (as before
//                                                         item files had a tree) or as the tree
//   publication_tool pack <out.tar.gz> <base> <folder>    tar + gzip -9 of a folder, no publishing
//   publication_tool folder <node dir> <name> <base> <folder>   insert_folder
//   publication_tool extract <node dir> <name> <out>      extract_item into a durable file
//   publication_tool unpack <node dir> <name> <dir>       unpack_item of a folder package
//   publication_tool publish-all <node dir> <folder>      every file of a folder as its own item
//   publication_tool check <node dir>                     every item file hashed and compared
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "karvelt/crypto/openssl_ptr_internal.h"
#include "karvelt/crypto/sha256_behind_internal.h"
#include "karvelt/folder_archive/tar_writer_internal.h"
#include "karvelt/integrity/tree_builder_internal.h"
#include "karvelt/publish/extract_data.h"
#include "karvelt/publish/folder_package.h"
#include "karvelt/publish/holding_proof_internal.h"
#include "karvelt/publish/insert_data.h"
#include "karvelt/publish/item_integrity.h"
#include "karvelt/store/database_connection.h"
#include "karvelt/store/generate_database.h"
#include "karvelt/store/item_digest.h"
#include "karvelt/store/locator.h"
#include "karvelt/util/bytes.h"
#include "karvelt/util/console.h"
#include "karvelt/util/file_sink.h"
#include "karvelt/util/files.h"
#include "karvelt/util/gzip_sink_internal.h"

namespace {

using namespace karvelt;

void open_node(const std::string& dir) { store::set_module_path(dir); }

void ctr_pass(const std::string& file) {
  const int fd = ::open(file.c_str(), O_RDONLY);
  if (fd < 0) throw std::runtime_error("cannot open " + file);
  crypto::internal::CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  const Bytes key(32, 0x2b);
  const Bytes iv(16, 0);
  EVP_EncryptInit_ex2(ctx.get(), EVP_aes_256_ctr(), key.data(), iv.data(), nullptr);
  Bytes in(1 << 20);
  Bytes out(1 << 20);
  std::uint8_t sum = 0;
  for (ssize_t n; (n = ::read(fd, in.data(), in.size())) > 0;) {
    int written = 0;
    EVP_EncryptUpdate(ctx.get(), out.data(), &written, in.data(), static_cast<int>(n));
    sum ^= out[0];
  }
  ::close(fd);
  std::printf("checksum byte %u\n", sum);
}

// AES-256-CTR of `file` into a durable `out`, each piece of ciphertext handed to `hash` (one of
// kFilePiecesBehind + 1 buffers used in turn) before it is written: the pipeline of a publication
// without its database and its challenges, for the cost of its hash alone.
template <typename Hash>
void stream_to(const std::string& file, const std::string& out, Hash& hash) {
  const int fd = ::open(file.c_str(), O_RDONLY);
  if (fd < 0) throw std::runtime_error("cannot open " + file);
  crypto::internal::CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  const Bytes key(32, 0x2b);
  const Bytes iv(16, 0);
  EVP_EncryptInit_ex2(ctx.get(), EVP_aes_256_ctr(), key.data(), iv.data(), nullptr);
  util::FileSink sink =
      util::FileSink::replacing(out, util::temporary_sibling(out), {}, {.owner_only = true});
  Bytes in(1 << 20);
  std::vector<Bytes> buffers(crypto::internal::kFilePiecesBehind + 1, Bytes(1 << 20));
  std::size_t turn = 0;
  for (ssize_t n; (n = ::read(fd, in.data(), in.size())) > 0; turn = (turn + 1) % buffers.size()) {
    int written = 0;
    EVP_EncryptUpdate(ctx.get(), buffers[turn].data(), &written, in.data(), static_cast<int>(n));
    const std::span<const std::uint8_t> piece(buffers[turn].data(), static_cast<std::size_t>(n));
    hash.update(piece);
    sink.append(piece);
  }
  ::close(fd);
  hash.finish();
  sink.finish();
}

void stream(const std::string& kind, const std::string& file, const std::string& out) {
  if (kind == "sha256") {
    crypto::internal::Sha256Behind hash(crypto::internal::kFilePiecesBehind);
    stream_to(file, out, hash);
  } else {
    integrity::internal::TreeBuilder hash;
    stream_to(file, out, hash);
  }
}

void pack(const std::string& out, const std::string& base, const std::string& folder) {
  util::FileSink file = util::FileSink::exclusive(out);
  util::GzipSink gzip(file, util::GzipHeader{0, "bench.tar"}, 9);
  folder_archive::internal::TarWriter tar(gzip, file.identity());
  std::vector<std::string> stack{folder};
  // The same walk order as folder packaging: files first, then subfolders.
  while (!stack.empty()) {
    const std::string dir = stack.back();
    stack.pop_back();
    std::vector<std::string> subfolders;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(base) / dir)) {
      const std::string path = dir + "/" + entry.path().filename().string();
      if (entry.is_directory() && !entry.is_symlink()) {
        subfolders.push_back(path);
      } else {
        tar.add(std::filesystem::path(base) / path, path);
      }
    }
    stack.insert(stack.end(), subfolders.rbegin(), subfolders.rend());
  }
  tar.close();
  gzip.finish();
}

void extract(const std::string& name, const std::string& out) {
  util::FileSink file =
      util::FileSink::replacing(out, util::temporary_sibling(out), {}, {.owner_only = true});
  file.reserve(publish::recorded_data_length(name));
  publish::extract_item(name, file);
}

void publish_all(const std::string& folder) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    publish::insert_our_data(entry.path().filename().string(), folder,
                             entry.path().filename().string());
  }
}

void check() {
  std::size_t intact = 0;
  const auto versions = store::get_owned_versions();
  for (const store::OwnedVersion& version : versions) {
    intact +=
        publish::check_item_file(version, true).state == publish::ItemFileState::kIntact ? 1 : 0;
  }
  std::printf("intact %zu of %zu\n", intact, versions.size());
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  std::ostringstream quiet;
  karvelt::util::set_console(&quiet);
  const auto started = std::chrono::steady_clock::now();
  if (args.size() == 2 && args[0] == "init") {
    open_node(args[1]);
    karvelt::store::create_software_database();
  } else if (args.size() == 4 && args[0] == "publish") {
    open_node(args[1]);
    karvelt::publish::insert_our_data(args[2], "", args[3]);
  } else if (args.size() == 4 && args[0] == "publish-bare") {
    open_node(args[1]);
    karvelt::publish::internal::set_challenges_per_version(0);
    karvelt::publish::insert_our_data(args[2], "", args[3]);
  } else if (args.size() == 2 && args[0] == "ctr") {
    ctr_pass(args[1]);
  } else if (args.size() == 4 && args[0] == "stream" &&
             (args[1] == "sha256" || args[1] == "tree")) {
    stream(args[1], args[2], args[3]);
  } else if (args.size() == 4 && args[0] == "pack") {
    pack(args[1], args[2], args[3]);
  } else if (args.size() == 5 && args[0] == "folder") {
    open_node(args[1]);
    karvelt::publish::insert_folder(args[2], args[3], args[4], "", true);
  } else if (args.size() == 4 && args[0] == "extract") {
    open_node(args[1]);
    extract(args[2], args[3]);
  } else if (args.size() == 4 && args[0] == "unpack") {
    open_node(args[1]);
    karvelt::publish::unpack_item(args[2], args[3]);
  } else if (args.size() == 3 && args[0] == "publish-all") {
    open_node(args[1]);
    publish_all(args[2]);
  } else if (args.size() == 2 && args[0] == "check") {
    open_node(args[1]);
    check();
  } else {
    std::cerr << "usage: see the head of bench/publication_tool.cpp\n";
    return 2;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("seconds %.3f\n", seconds);
  karvelt::util::set_console(nullptr);
  std::fputs(quiet.str().c_str(), stdout);
  return 0;
}
