// Apple Data Compression, as Disk Copy's NDIF images and UDIF's ADC chunks use it: a stream of
// codes, each a literal run or a copy of bytes already written.
//   1LLLLLLL                     L + 1 literal bytes follow (1 to 128)
//   01LLLLLL OOOOOOOO OOOOOOOO   copy L + 4 bytes (4 to 67) from O + 1 bytes back
//   00LLLLOO OOOOOOOO            copy L + 3 bytes (3 to 18) from O + 1 bytes back (O to 1023)
// A copy may overlap what it writes (a run of one byte repeated).
#include "containers.h"

namespace hfs {

movie::Result<std::size_t> DecodeAdc(std::span<const uint8_t> in, std::span<uint8_t> out,
                                     const std::string& what) {
  std::size_t at = 0;
  std::size_t written = 0;
  const auto damaged = [&](const std::string& how) {
    return movie::Fail(badMDBErr, what + ": ADC data " + how + " (at byte " + std::to_string(at) + ")");
  };
  while (at < in.size()) {
    const uint8_t code = in[at];
    if (code & 0x80) {
      const std::size_t length = (code & 0x7F) + 1u;
      if (length > in.size() - at - 1) return damaged("ends inside a literal run");
      if (length > out.size() - written) return damaged("decodes to more than its declared size");
      std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(at + 1), length, out.begin() + static_cast<std::ptrdiff_t>(written));
      written += length;
      at += 1 + length;
      continue;
    }
    std::size_t length = 0, distance = 0, size = 0;
    if (code & 0x40) {
      if (in.size() - at < 3) return damaged("ends inside a copy code");
      length = (code & 0x3Fu) + 4;
      distance = ((std::size_t{in[at + 1]} << 8) | in[at + 2]) + 1;
      size = 3;
    } else {
      if (in.size() - at < 2) return damaged("ends inside a copy code");
      length = ((code >> 2) & 0x0Fu) + 3;
      distance = ((std::size_t{code} & 0x03) << 8 | in[at + 1]) + 1;
      size = 2;
    }
    if (distance > written) return damaged("copies from before its start");
    if (length > out.size() - written) return damaged("decodes to more than its declared size");
    // Byte by byte: the source may be the bytes this copy writes.
    for (std::size_t i = 0; i < length; ++i) out[written + i] = out[written - distance + i];
    written += length;
    at += size;
  }
  return written;
}

}  // namespace hfs
