// Benchmarks' node: a scratch directory that is the module and the working directory, with a
// fresh node database, made once per run and removed at its end.
#ifndef KARVELT_BENCH_SCRATCH_NODE_H_
#define KARVELT_BENCH_SCRATCH_NODE_H_

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <streambuf>
#include <string>

#include "karvelt/store/generate_database.h"
#include "karvelt/store/locator.h"
#include "karvelt/util/console.h"

namespace karvelt::bench {

// The console goes nowhere, so that what the measured calls print neither grows in memory nor
// adds the cost of writing it.
class ScratchNode {
 public:
  ScratchNode() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "karvelt-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
    std::filesystem::current_path(dir_);
    store::set_module_path(dir_);
    util::set_console(&null_);
    store::create_software_database();
  }
  ~ScratchNode() {
    util::set_console(nullptr);
    std::filesystem::current_path(std::filesystem::temp_directory_path());
    std::filesystem::remove_all(dir_);
  }
  ScratchNode(const ScratchNode&) = delete;
  ScratchNode& operator=(const ScratchNode&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  std::string database() const { return (dir_ / "karvelt.db").string(); }

 private:
  class NullBuffer : public std::streambuf {
   protected:
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
  };

  std::filesystem::path dir_;
  NullBuffer buffer_;
  std::ostream null_{&buffer_};
};

}  // namespace karvelt::bench

#endif  // KARVELT_BENCH_SCRATCH_NODE_H_
