// The one bounded reader every parser of the toolbox goes through: a view of bytes with a
// cursor. Every read checks what is left first; a failed read leaves the cursor where it was
// and reports false, so a parser can stop with its own reason. Multi-byte values are read
// big-endian, as all Macintosh data is stored.
#ifndef KESTRUNE_MOVIE_READER_H
#define KESTRUNE_MOVIE_READER_H

#include <cstddef>
#include <cstdint>
#include <span>

#include "util.h"

namespace movie {

// The big-endian loads and stores of the utility library.
using ::LoadU16BE;
using ::LoadU32BE;
using ::LoadU64BE;
using ::StoreU16BE;
using ::StoreU32BE;
using ::StoreU64BE;

// A four-character code such as 'moov', as its 32-bit big-endian value.
constexpr uint32_t FourCC(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
         (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

class ByteReader {
 public:
  ByteReader() = default;
  explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  std::size_t size() const { return bytes_.size(); }
  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return bytes_.size() - pos_; }
  std::span<const uint8_t> bytes() const { return bytes_; }

  bool Seek(std::size_t pos) {
    if (pos > bytes_.size()) return false;
    pos_ = pos;
    return true;
  }
  bool Skip(std::size_t n) {
    if (n > remaining()) return false;
    pos_ += n;
    return true;
  }
  bool ReadU8(uint8_t& out) {
    if (remaining() < 1) return false;
    out = bytes_[pos_++];
    return true;
  }
  bool ReadU16BE(uint16_t& out) { return Read(2, out, LoadU16BE); }
  bool ReadU32BE(uint32_t& out) { return Read(4, out, LoadU32BE); }
  bool ReadU64BE(uint64_t& out) { return Read(8, out, LoadU64BE); }
  // The next n bytes as a view, or false when fewer are left.
  bool ReadSpan(std::size_t n, std::span<const uint8_t>& out) {
    if (n > remaining()) return false;
    out = bytes_.subspan(pos_, n);
    pos_ += n;
    return true;
  }
  // A reader over the n bytes that follow, for a nested structure; the cursor moves past them.
  bool Sub(std::size_t n, ByteReader& out) {
    std::span<const uint8_t> s;
    if (!ReadSpan(n, s)) return false;
    out = ByteReader(s);
    return true;
  }
  // A reader over [offset, offset + n) of the whole view, without moving the cursor; checked by
  // subtraction so that no sum can overflow.
  bool Slice(std::size_t offset, std::size_t n, ByteReader& out) const {
    if (offset > bytes_.size() || n > bytes_.size() - offset) return false;
    out = ByteReader(bytes_.subspan(offset, n));
    return true;
  }

 private:
  template <typename T>
  bool Read(std::size_t n, T& out, T (*load)(const uint8_t*)) {
    if (remaining() < n) return false;
    out = load(bytes_.data() + pos_);
    pos_ += n;
    return true;
  }

  std::span<const uint8_t> bytes_;
  std::size_t pos_ = 0;
};

}  // namespace movie

#endif
