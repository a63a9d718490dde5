// What the input-shape tests share: the committed fixtures made by other tools
// (tests/wrappers/shapes_fixtures, see tools/fixtures/make_shape_fixtures.py), sinks that keep
// what they are given, and inputs over bytes.
#ifndef KESTRUNE_TESTS_MOVIE_SHAPES_TEST_SUPPORT_H
#define KESTRUNE_TESTS_MOVIE_SHAPES_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../platform/temp_tree.h"
#include "shapes.h"

namespace movie_test {

using Bytes = std::vector<uint8_t>;

inline std::filesystem::path ShapesFixtureFolder() {
  const char* source = std::getenv("KESTRUNE_SOURCE_DIR");
  return std::filesystem::path(source ? source : ".") / "tests" / "wrappers" / "shapes_fixtures";
}

// The fixture's bytes, or nothing when the source tree is not where the test was told.
inline std::optional<Bytes> ReadShapesFixture(const std::string& name) {
  return testing_tree::ReadFileIfThere<Bytes>(ShapesFixtureFolder() / name);
}

// What forks.txt says the fixtures hold: each fork's length and zlib CRC-32.
struct ForkDigest {
  uint64_t length = 0;
  uint32_t crc = 0;
  bool operator==(const ForkDigest&) const = default;
};
struct FixtureForks {
  ForkDigest data, resource;
  std::string comment;
};

inline ForkDigest Digest(const Bytes& bytes) {
  return {bytes.size(), static_cast<uint32_t>(crc32(0, bytes.data(), static_cast<uInt>(bytes.size())))};
}

inline std::optional<FixtureForks> ReadFixtureForks() {
  auto text = ReadShapesFixture("forks.txt");
  if (!text) return std::nullopt;
  std::istringstream in(std::string(text->begin(), text->end()));
  FixtureForks f;
  std::string word;
  in >> word >> f.data.length >> std::hex >> f.data.crc >> std::dec;
  in >> word >> f.resource.length >> std::hex >> f.resource.crc >> std::dec;
  in >> word;
  std::getline(in >> std::ws, f.comment);
  return f;
}

inline Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Keeps both forks and the size of the largest piece it was given.
class KeepingSink : public movie::shapes::ForkSink {
 public:
  movie::Status WriteData(std::span<const uint8_t> bytes) override { return Keep(data, bytes); }
  movie::Status WriteResource(std::span<const uint8_t> bytes) override {
    return Keep(resource, bytes);
  }
  Bytes data, resource;
  std::size_t largestPiece = 0;

 private:
  movie::Status Keep(Bytes& to, std::span<const uint8_t> bytes) {
    largestPiece = std::max(largestPiece, bytes.size());
    to.insert(to.end(), bytes.begin(), bytes.end());
    return movie::Ok();
  }
};

class BytesSink : public movie::shapes::ByteSink {
 public:
  movie::Status Write(std::span<const uint8_t> bytes) override {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return movie::Ok();
  }
  Bytes bytes_;
};

// The bytes of the input's range.
inline Bytes RangeBytes(const Bytes& input, movie::shapes::ByteRange range) {
  if (range.offset > input.size() || range.length > input.size() - range.offset) return {};
  auto from = input.begin() + static_cast<std::ptrdiff_t>(range.offset);
  return Bytes(from, from + static_cast<std::ptrdiff_t>(range.length));
}

}  // namespace movie_test

#endif
