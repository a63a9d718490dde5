/*
 * Tests copying a number of bytes from one stream to another. A source stream is filled with a
 * known pattern, CopyBytes moves part of it to an empty temporary stream, and that stream is read
 * back and compared. The counts lie around the size of the copy buffer, where a loop would most
 * easily go wrong.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "../platform/temp_tree.h"
#include "util.h"

namespace {

struct FileCloser {
  // unique_ptr does not call its deleter for a null pointer, so a stream that failed to open needs
  // no check here.
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

File StreamWith(const std::vector<unsigned char>& bytes) {
  File f(testing_tree::TemporaryStream());
  if (f && !bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f.get());
  // The copy starts at the stream's position, and a stream opened for update needs a repositioning
  // between writing and reading.
  if (f) std::rewind(f.get());
  return f;
}

std::vector<unsigned char> Contents(FILE* f) {
  std::vector<unsigned char> out;
  std::rewind(f);
  // An int, so that the byte 0xFF stays distinct from EOF.
  int c;
  while ((c = std::fgetc(f)) != EOF) out.push_back(static_cast<unsigned char>(c));
  return out;
}

std::vector<unsigned char> Pattern(std::size_t n) {
  std::vector<unsigned char> v(n);
  // i * 7 alone repeats every 256 bytes; adding i / 251 shifts the sequence, so a block copied
  // twice or out of place shows. Byte 0 is 0, while byte 256 is 1792 + 1, which is 1 in eight
  // bits.
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>((i * 7 + i / 251) & 0xFF);
  return v;
}

struct CopyCase {
  const char* what;
  std::size_t sourceSize;
  uint32_t count;
  // What must have arrived even when the result is -1: a source that ends early still has its
  // bytes copied.
  std::size_t copied;
  int result;
};

TEST(CopyBytes, CopiesTheCountOrWhatTheSourceHas) {
  const CopyCase cases[] = {
      {"nothing asked", 100, 0, 0, 0},
      {"less than one buffer", 1000, 10, 10, 0},
      {"exactly one buffer", CopyBufferSize, CopyBufferSize, CopyBufferSize, 0},
      {"one buffer and one byte", CopyBufferSize + 1, CopyBufferSize + 1, CopyBufferSize + 1, 0},
      {"several buffers, part of the source", 200000, 150001, 150001, 0},
      {"source ends early", 100, 1000, 100, -1},
      {"source ends after a full buffer", CopyBufferSize, CopyBufferSize * 3, CopyBufferSize, -1},
      {"empty source", 0, 5, 0, -1},
  };
  for (const auto& c : cases) {
    const auto source = Pattern(c.sourceSize);
    File src = StreamWith(source);
    File dst(testing_tree::TemporaryStream());
    ASSERT_TRUE(src && dst);
    EXPECT_EQ(CopyBytes(src.get(), dst.get(), c.count), c.result) << c.what;
    const auto got = Contents(dst.get());
    EXPECT_EQ(got.size(), c.copied) << c.what;
    EXPECT_TRUE(std::equal(got.begin(), got.end(), source.begin())) << c.what;
  }
}

TEST(CopyBytes, StartsAtTheSourcePositionAndLeavesItAfterTheCopy) {
  const auto source = Pattern(CopyBufferSize * 2);
  File src = StreamWith(source);
  File dst(testing_tree::TemporaryStream());
  ASSERT_TRUE(src && dst);
  std::fseek(src.get(), 128, SEEK_SET);
  ASSERT_EQ(CopyBytes(src.get(), dst.get(), CopyBufferSize + 1), 0);
  // The source may be read no further than the count: the last byte beyond a full buffer has to be
  // asked for alone, or the position would end too far on.
  EXPECT_EQ(std::ftell(src.get()), static_cast<long>(128 + CopyBufferSize + 1));
  const auto got = Contents(dst.get());
  ASSERT_EQ(got.size(), CopyBufferSize + 1);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), source.begin() + 128));
}

}  // namespace
