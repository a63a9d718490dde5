// kestrune-binhex-bench: the BinHex 4.0 decoder's speed, in MB of BinHex text a second, on a
// synthetic file made in memory; not a test.
//
//   kestrune-binhex-bench [--mb SIZE] [--rounds N]
//
// Encodes a movie-like data fork (pseudo-random bytes with runs of zeros and of 0x90 among them,
// so that the run-length code and the 0x90 escape both occur) and a small resource fork as
// BinHex text of about SIZE MB (256 unless told) in lines of 64 characters, then decodes it N
// times (5 unless told) into a sink that only counts, and prints each round's and the median
// figure. The input stays in memory, so the figure is the decoder's alone, not the disk's.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "binhex_builder.h"
#include "binhex.h"

namespace {

// About length bytes of movie-like data: mostly noise, with a run of zeros now and then (still
// frames, silence) and 0x90 bytes alone and in runs.
std::vector<uint8_t> MovieLikeFork(std::size_t length) {
  std::vector<uint8_t> d;
  d.reserve(length);
  uint64_t state = 0x9E3779B97F4A7C15u;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  while (d.size() < length) {
    const uint64_t r = next();
    switch (r % 256) {
      case 0: d.insert(d.end(), 20 + (r >> 8) % 400, 0); break;
      case 1:
      case 2:
      case 3: d.insert(d.end(), 1 + (r >> 8) % 6, 0x90); break;
      default:
        for (int i = 0; i < 8; ++i) d.push_back(static_cast<uint8_t>(next() >> 24));
    }
  }
  d.resize(length);
  return d;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t megabytes = 256;
  int rounds = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--mb" && i + 1 < argc) {
      megabytes = std::strtoul(argv[++i], nullptr, 10);
    } else if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: kestrune-binhex-bench [--mb SIZE] [--rounds N]\n");
      return 2;
    }
  }
  movie_test::BinHexFile file;
  file.name = "Synthetic Movie";
  // Four characters for every three bytes, a tenth less where runs pack.
  file.data = MovieLikeFork(megabytes * 1000000 / 4 * 3 / 10 * 11);
  file.resource = MovieLikeFork(100000);
  const uint64_t dataLength = file.data.size();
  // A step at a time, each step's input freed, so that a 32-bit build has room for it.
  std::vector<uint8_t> stream = movie_test::BinHexStream(file);
  file = {};
  std::vector<uint8_t> packed = movie_test::RunLengthPacked(stream);
  stream = {};
  const std::string text = movie_test::BinHexEncode(packed);
  packed = {};
  std::printf("BinHex text of %.1f MB, data fork of %.1f MB\n", text.size() / 1e6,
              dataLength / 1e6);
  std::vector<double> figures;
  for (int round = 0; round < rounds; ++round) {
    movie::shapes::MemoryInput input(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
        "synthetic.hqx");
    movie_test::CountingSink sink;
    const auto start = std::chrono::steady_clock::now();
    auto forks = movie::shapes::DecodeBinHex(input, sink);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!forks.ok()) {
      std::fprintf(stderr, "kestrune-binhex-bench: %s\n", forks.error().reason.c_str());
      return 1;
    }
    if (sink.data != dataLength) {
      std::fprintf(stderr, "kestrune-binhex-bench: decoded %llu data fork bytes, not %llu\n",
                   static_cast<unsigned long long>(sink.data),
                   static_cast<unsigned long long>(dataLength));
      return 1;
    }
    figures.push_back(text.size() / 1e6 / seconds);
    std::printf("round %d: %.3f s, %.1f MB/s\n", round + 1, seconds, figures.back());
  }
  std::sort(figures.begin(), figures.end());
  std::printf("median: %.1f MB/s of BinHex text (%d rounds, spread %.1f to %.1f)\n",
              figures[figures.size() / 2], rounds, figures.front(), figures.back());
  return 0;
}
