// kestrune-copy-knobs: times one copy through the program's copy loop with its knobs set by hand,
// for the benchmark (tools/bench/run.py --knobs); not a test.
//
//   kestrune-copy-knobs SOURCE SKIP DEST [--at BYTES] [--block BYTES] [--step BYTES]
//                       [--no-kernel] [--no-clone] [--no-write-behind] [--sync]
//
// Copies SOURCE from byte SKIP on into the new file DEST at byte --at (0), as the unpack copies a
// data fork (SKIP 128) or the flattener its media (from SKIP 128 of a MacBinary file to the same
// place within 64 KiB, say), then syncs DEST with --sync. Prints the seconds of the copy and of
// the sync.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "disk.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

int Usage() {
  std::fprintf(stderr, "usage: kestrune-copy-knobs SOURCE SKIP DEST [--at BYTES] [--block BYTES]"
                       " [--step BYTES] [--no-kernel] [--no-clone] [--no-write-behind] [--sync]\n");
  return 2;
}

int Fail(const char* what, const platform::IoStatus& status) {
  std::fprintf(stderr, "kestrune-copy-knobs: %s: %s\n", what, platform::Describe(status).c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return Usage();
  platform::CopyOptions options;
  bool sync = false;
  uint64_t at = 0;
  for (int i = 4; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--block" && i + 1 < argc) {
      options.blockSize = static_cast<std::size_t>(std::strtoull(argv[++i], nullptr, 10));
    } else if (arg == "--step" && i + 1 < argc) {
      options.step = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--at" && i + 1 < argc) {
      at = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--no-kernel") {
      options.inKernel = false;
    } else if (arg == "--no-clone") {
      options.clone = false;
    } else if (arg == "--no-write-behind") {
      options.writeBehind = false;
    } else if (arg == "--sync") {
      sync = true;
    } else {
      return Usage();
    }
  }
  platform::Disk& disk = platform::NativeDisk();
  platform::FileId in = platform::kNoFile, out = platform::kNoFile;
  uint64_t size = 0;
  const uint64_t skip = std::strtoull(argv[2], nullptr, 10);
  if (auto s = disk.Open(argv[1], platform::OpenMode::kRead, &in); !s.ok()) return Fail(argv[1], s);
  if (auto s = disk.Size(in, &size); !s.ok()) return Fail(argv[1], s);
  if (skip > size) return Usage();
  if (auto s = disk.Open(argv[3], platform::OpenMode::kCreateNew, &out); !s.ok())
    return Fail(argv[3], s);
  const auto start = std::chrono::steady_clock::now();
  const platform::CopyOutcome copied =
      platform::CopyBetween(disk, in, skip, out, at, size - skip, options);
  if (!copied.ok()) return Fail("copy", copied.status);
  const double copySeconds = Seconds(start);
  const auto syncStart = std::chrono::steady_clock::now();
  if (sync) {
    if (auto s = disk.Sync(out); !s.ok()) return Fail("sync", s);
  }
  std::printf("copy %.3f sync %.3f\n", copySeconds, Seconds(syncStart));
  (void)disk.Close(in);
  (void)disk.Close(out);
  return 0;
}
