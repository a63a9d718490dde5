// Builds BinHex 4.0 text for tests whose defects no encoder would write: a chosen CRC wrong, a
// line length or line ending of the test's choosing. The byte stream is laid out as binhex.h
// describes; runs of three or more equal bytes are packed with the 0x90 marker, a 0x90 byte as
// 0x90 0x00. Also a plain decoder, a character at a time, to check the decoder's output against.
#ifndef KESTRUNE_TESTS_MOVIE_BINHEX_BUILDER_H
#define KESTRUNE_TESTS_MOVIE_BINHEX_BUILDER_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "macbinary.h"
#include "resource_fork_builder.h"
#include "shapes.h"

namespace movie_test {

struct BinHexFile {
  std::string name = "Clip";
  uint32_t type = 0x4D6F6F56;     // 'MooV'
  uint32_t creator = 0x54564F44;  // 'TVOD'
  std::vector<uint8_t> data;
  std::vector<uint8_t> resource;
  // Added to the stored CRCs, to damage one.
  uint16_t headerCrcDelta = 0, dataCrcDelta = 0, resourceCrcDelta = 0;
  // Added to the data fork length the header gives.
  uint32_t dataLengthDelta = 0;
};

inline constexpr char kBinHexAlphabet[] =
    "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";

struct BinHexText {
  std::string before = "(This file must be converted with BinHex 4.0)\n";
  std::size_t lineLength = 64;
  std::string lineEnd = "\n";
  bool closingColon = true;
};

inline uint16_t TestCrc(const std::vector<uint8_t>& bytes, std::size_t from = 0) {
  return Crc16XmodemUpdate(0, bytes.data() + from, bytes.size() - from);
}

// The header up to its CRC.
inline std::vector<uint8_t> BinHexHeader(const BinHexFile& f) {
  std::vector<uint8_t> s;
  s.push_back(static_cast<uint8_t>(f.name.size()));
  for (char c : f.name) s.push_back(static_cast<uint8_t>(c));
  s.push_back(0);
  AppendU32(s, f.type);
  AppendU32(s, f.creator);
  AppendU16(s, 0);
  AppendU32(s, static_cast<uint32_t>(f.data.size()) + f.dataLengthDelta);
  AppendU32(s, static_cast<uint32_t>(f.resource.size()));
  return s;
}

// The decoded stream: header, data fork, CRC, resource fork, CRC.
inline std::vector<uint8_t> BinHexStream(const BinHexFile& f) {
  std::vector<uint8_t> s = BinHexHeader(f);
  s.reserve(s.size() + 2 + f.data.size() + 2 + f.resource.size() + 2);
  AppendU16(s, static_cast<uint16_t>(TestCrc(s) + f.headerCrcDelta));
  s.insert(s.end(), f.data.begin(), f.data.end());
  AppendU16(s, static_cast<uint16_t>(TestCrc(f.data) + f.dataCrcDelta));
  s.insert(s.end(), f.resource.begin(), f.resource.end());
  AppendU16(s, static_cast<uint16_t>(TestCrc(f.resource) + f.resourceCrcDelta));
  return s;
}

// Runs of up to 255 packed as byte, 0x90, count; chained, a longer run goes on with 0x90 n
// after 0x90 n (each adding n - 1 more), as some encoders write.
inline std::vector<uint8_t> RunLengthPacked(const std::vector<uint8_t>& s, bool chained = false) {
  std::vector<uint8_t> out;
  out.reserve(s.size() + s.size() / 8);
  for (std::size_t i = 0; i < s.size();) {
    std::size_t run = 1;
    while (i + run < s.size() && s[i + run] == s[i] && (chained || run < 255)) ++run;
    out.push_back(s[i]);
    if (s[i] == 0x90) out.push_back(0);
    if (run >= 3) {
      for (std::size_t more = run - 1; more > 0;) {
        const std::size_t n = std::min<std::size_t>(more, 254);
        out.push_back(0x90);
        out.push_back(static_cast<uint8_t>(n + 1));
        more -= n;
      }
    } else {
      run = 1;
    }
    i += run;
  }
  return out;
}

// The packed stream as text: the opening ':', lines of lineLength characters, the closing ':'.
inline std::string BinHexEncode(const std::vector<uint8_t>& packed, const BinHexText& t = {}) {
  std::string text = t.before + ":";
  text.reserve(text.size() + packed.size() / 3 * 4 * (t.lineLength + t.lineEnd.size()) /
                                 t.lineLength + 8);
  std::size_t column = 1;
  auto put = [&](char c) {
    if (column == t.lineLength) {
      text += t.lineEnd;
      column = 0;
    }
    text += c;
    ++column;
  };
  uint32_t bits = 0;
  int count = 0;
  for (uint8_t b : packed) {
    bits = (bits << 8) | b;
    count += 8;
    while (count >= 6) {
      count -= 6;
      put(kBinHexAlphabet[(bits >> count) & 0x3F]);
    }
  }
  if (count > 0) put(kBinHexAlphabet[(bits << (6 - count)) & 0x3F]);
  if (t.closingColon) text += ":";
  return text + t.lineEnd;
}

// A sink that counts what it is given, keeps it when told to, and notes data fork bytes given
// after resource fork bytes.
class CountingSink : public movie::shapes::ForkSink {
 public:
  explicit CountingSink(bool keep = false) : keep_(keep) {}
  movie::Status WriteData(std::span<const uint8_t> bytes) override {
    dataAfterResource = dataAfterResource || resource != 0;
    data += bytes.size();
    if (keep_) dataBytes.insert(dataBytes.end(), bytes.begin(), bytes.end());
    return movie::Ok();
  }
  movie::Status WriteResource(std::span<const uint8_t> bytes) override {
    resource += bytes.size();
    if (keep_) resourceBytes.insert(resourceBytes.end(), bytes.begin(), bytes.end());
    return movie::Ok();
  }
  uint64_t data = 0, resource = 0;
  bool dataAfterResource = false;
  std::vector<uint8_t> dataBytes, resourceBytes;

 private:
  bool keep_;
};

inline std::string BinHex(const BinHexFile& f, const BinHexText& t = {}) {
  return BinHexEncode(RunLengthPacked(BinHexStream(f)), t);
}

// What a plain decoder makes of an input: whether an opening with a header that checks was
// found, and the forks when everything after it checks too.
struct ReferenceDecoding {
  bool headerChecks = false;
  bool ok = false;
  std::string name;
  uint32_t type = 0, creator = 0;
  std::vector<uint8_t> data, resource;
};

// The run-length decoded stream of the text from offset from up to limit, a character at a
// time, stopping at a ':' (closed), at a byte that is not BinHex or a run with nothing before
// it (bad, the stream holding what came before), or once it holds more than cap bytes (85, the
// longest header, for a header alone).
struct ReferenceStream {
  std::vector<uint8_t> bytes;
  bool closed = false, bad = false, endsInRun = false;
};

inline ReferenceStream ReferenceBinHexStream(std::span<const uint8_t> in, std::size_t from,
                                             std::size_t limit, uint64_t cap) {
  ReferenceStream s;
  uint32_t bits = 0;
  int count = 0;
  bool marker = false, havePrevious = false;
  uint8_t previous = 0;
  for (std::size_t i = from; i < std::min(limit, in.size()) && s.bytes.size() <= cap; ++i) {
    const uint8_t c = in[i];
    if (c == ':') {
      s.closed = true;
      break;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    const char* at = c == 0 ? nullptr : std::strchr(kBinHexAlphabet, c);
    if (!at) {
      s.bad = true;
      break;
    }
    bits = (bits << 6) | static_cast<uint32_t>(at - kBinHexAlphabet);
    count += 6;
    if (count < 8) continue;
    count -= 8;
    const uint8_t b = static_cast<uint8_t>(bits >> count);
    bits &= (1u << count) - 1;
    if (marker) {
      marker = false;
      if (b == 0) {
        s.bytes.push_back(0x90);
        previous = 0x90;
        havePrevious = true;
      } else if (!havePrevious) {
        s.bad = true;
        break;
      } else {
        s.bytes.insert(s.bytes.end(), b - 1u, previous);
      }
    } else if (b == 0x90) {
      marker = true;
    } else {
      s.bytes.push_back(b);
      previous = b;
      havePrevious = true;
    }
  }
  s.endsInRun = marker;
  return s;
}

// The header's length when bytes start with a whole header whose CRC matches, else 0.
inline std::size_t ReferenceHeaderLength(const std::vector<uint8_t>& bytes) {
  if (bytes.empty() || bytes[0] == 0 || bytes[0] > 63) return 0;
  const std::size_t length = 1u + bytes[0] + 19 + 2;
  if (bytes.size() < length) return 0;
  const uint16_t stored = static_cast<uint16_t>(bytes[length - 2] << 8 | bytes[length - 1]);
  return Crc16XmodemUpdate(0, bytes.data(), length - 2) == stored ? length : 0;
}

inline uint32_t ReferenceU32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Decodes as binhex.h describes: the first line starting with ':' (within the first MiB, after
// text only) whose header lies whole and checks within 4096 bytes of text, then the forks, their
// CRCs, at most two zero bytes of padding and the closing ':'.
inline ReferenceDecoding ReferenceBinHexDecode(std::span<const uint8_t> in) {
  ReferenceDecoding r;
  std::size_t open = 0, headerLength = 0;
  for (std::size_t i = 0; i < std::min<std::size_t>(in.size(), 1u << 20); ++i) {
    const uint8_t b = in[i];
    if (b < 0x20 && b != '\t' && b != '\n' && b != '\r' && b != '\f') break;
    if (b != ':' || (i > 0 && in[i - 1] != '\n' && in[i - 1] != '\r')) continue;
    headerLength = ReferenceHeaderLength(ReferenceBinHexStream(in, i + 1, i + 1 + 4096, 85).bytes);
    if (headerLength != 0) {
      open = i + 1;
      break;
    }
  }
  if (headerLength == 0) return r;
  r.headerChecks = true;
  const ReferenceStream header = ReferenceBinHexStream(in, open, open + 4096, 85);
  const uint8_t* h = header.bytes.data();
  r.name.assign(h + 1, h + 1 + h[0]);
  r.type = ReferenceU32(h + 2 + h[0]);
  r.creator = ReferenceU32(h + 6 + h[0]);
  const uint64_t dataLength = ReferenceU32(h + 12 + h[0]);
  const uint64_t resourceLength = ReferenceU32(h + 16 + h[0]);
  if (resourceLength > (64u << 20)) return r;
  const uint64_t dataAt = headerLength, resourceAt = dataAt + dataLength + 2;
  const uint64_t end = resourceAt + resourceLength + 2;
  const ReferenceStream s = ReferenceBinHexStream(in, open, in.size(), end + 2);
  if (s.bad || s.endsInRun || !s.closed || s.bytes.size() < end || s.bytes.size() > end + 2)
    return r;
  for (std::size_t i = static_cast<std::size_t>(end); i < s.bytes.size(); ++i) {
    if (s.bytes[i] != 0) return r;
  }
  auto fork = [&s](uint64_t at64, uint64_t length64, std::vector<uint8_t>& out) {
    const std::size_t at = static_cast<std::size_t>(at64);
    const std::size_t length = static_cast<std::size_t>(length64);
    out.assign(s.bytes.begin() + static_cast<std::ptrdiff_t>(at),
               s.bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
    const uint16_t stored =
        static_cast<uint16_t>(s.bytes[at + length] << 8 | s.bytes[at + length + 1]);
    return TestCrc(out) == stored;
  };
  r.ok = fork(dataAt, dataLength, r.data) && fork(resourceAt, resourceLength, r.resource);
  return r;
}

}  // namespace movie_test

#endif
