// The ADC decoder: each kind of code, copies that overlap what they write, and the streams that
// must be refused (cut off, reaching before the start, decoding past the declared size); then the
// streams of the fixtures' own encoder (tools/fixtures/disk_containers.py) decode to its input.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "volume.h"

namespace {

// The decoder gets exactly capacity bytes to write into. On success the result is cut to the count
// it reports; on failure it is empty, and only then is reason set, so callers check ok first.
std::vector<uint8_t> Decode(const std::vector<uint8_t>& in, std::size_t capacity, bool* ok,
                            std::string* reason) {
  std::vector<uint8_t> out(capacity);
  auto written = hfs::DecodeAdc(in, out, "clip.ndif");
  *ok = written.ok();
  if (!written.ok()) {
    *reason = written.error().reason;
    return {};
  }
  out.resize(*written);
  return out;
}

TEST(Adc, EveryCodeDecodes) {
  // A first byte with its top bit set starts a literal run of its low seven bits plus one: 0x82
  // gives three bytes. Below 0x40, bits 2 to 5 plus 3 are a copy's length: 0x3C 0x01 copies 18
  // bytes from 2 back, 20 with the two literals. From 0x40 to 0x7F the low six bits plus 4 are the
  // length, so 0x7F copies 67.
  const struct {
    const char* what;
    std::vector<uint8_t> in;
    std::string out;
  } cases[] = {
      {"a literal run", {0x82, 'a', 'b', 'c'}, "abc"},
      {"two-byte copy, one back, overlapping", {0x80, 'x', 0x00, 0x00}, "xxxx"},
      {"two-byte copy of 18 from 2 back", {0x81, 'a', 'b', 0x3C, 0x01}, "abababababababababab"},
      {"three-byte copy of 4 from 3 back", {0x82, 'a', 'b', 'c', 0x40, 0x00, 0x02}, "abcabca"},
      {"three-byte copy of 67", {0x80, 'z', 0x7F, 0x00, 0x00}, std::string(68, 'z')},
      {"nothing", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bool ok = false;
    std::string reason;
    const std::vector<uint8_t> out = Decode(c.in, 1000, &ok, &reason);
    ASSERT_TRUE(ok) << reason;
    EXPECT_EQ(std::string(out.begin(), out.end()), c.out);
  }
}

TEST(Adc, DamagedStreamsAreRefusedWithinTheirOutput) {
  // 0x85 promises six literals and finds two. The copy 0x00 0x01 reaches 2 back when one byte is
  // written. In the last case one literal and a copy of 67 make 68 bytes, one more than the
  // capacity.
  const struct {
    const char* what;
    std::vector<uint8_t> in;
    std::size_t capacity;
    const char* words;
  } cases[] = {
      {"a literal run cut off", {0x85, 'a', 'b'}, 100, "ends inside a literal run"},
      {"a three-byte code cut off", {0x80, 'a', 0x40, 0x00}, 100, "ends inside a copy code"},
      {"a two-byte code cut off", {0x80, 'a', 0x04}, 100, "ends inside a copy code"},
      {"a copy from before the start", {0x80, 'a', 0x00, 0x01}, 100, "before its start"},
      {"a copy at the very start", {0x40, 0x00, 0x00}, 100, "before its start"},
      {"a literal past the declared size", {0x83, 'a', 'b', 'c', 'd'}, 3, "more than its declared size"},
      {"a copy past the declared size", {0x80, 'a', 0x7F, 0x00, 0x00}, 67, "more than its declared size"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bool ok = true;
    std::string reason;
    Decode(c.in, c.capacity, &ok, &reason);
    ASSERT_FALSE(ok);
    EXPECT_NE(reason.find("clip.ndif: ADC data "), std::string::npos) << reason;
    EXPECT_NE(reason.find(c.words), std::string::npos) << reason;
  }
}

// A file that does not open gives an empty vector without failing the test; a failed read is
// reported but does not stop it.
std::vector<uint8_t> ReadWhole(const std::string& path) {
  auto file = movie::File::Open(path, movie::File::Mode::kRead);
  if (!file.ok()) return {};
  std::vector<uint8_t> bytes(static_cast<std::size_t>(*file->Size()));
  EXPECT_TRUE(file->ReadExact(bytes).ok());
  return bytes;
}

TEST(Adc, TheFixtureEncodersStreamsDecodeToItsInput) {
  const char* folder = std::getenv("KESTRUNE_HFS_IMAGES");
  if (folder == nullptr) GTEST_SKIP() << "KESTRUNE_HFS_IMAGES names no folder made by make_images.py";
  const std::string adc = movie::JoinPath(folder, "adc");
  // Samples are numbered from 0 without holes, since the first missing .adc ends the loop. The
  // check on n keeps an empty folder from passing: 0 to 3 must be there.
  for (int n = 0;; ++n) {
    const std::string base = movie::JoinPath(adc, std::to_string(n));
    if (!movie::IsFile(base + ".adc")) {
      EXPECT_GE(n, 4) << "the fixture maker wrote fewer ADC samples than it should";
      break;
    }
    SCOPED_TRACE(base);
    const std::vector<uint8_t> stream = ReadWhole(base + ".adc");
    const std::vector<uint8_t> expected = ReadWhole(base + ".raw");
    bool ok = false;
    std::string reason;
    // Exactly the input's size fits; one byte less is refused.
    EXPECT_EQ(Decode(stream, expected.size(), &ok, &reason), expected);
    EXPECT_TRUE(ok) << reason;
    // An empty input has no smaller capacity to try: 0 - 1 would wrap to the largest size_t.
    if (!expected.empty()) {
      Decode(stream, expected.size() - 1, &ok, &reason);
      EXPECT_FALSE(ok);
    }
  }
}

}  // namespace
