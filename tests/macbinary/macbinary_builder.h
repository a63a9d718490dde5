// The one MacBinary writer of the tests: a header (its CRC the library's own), the data fork and
// the resource fork, each padded to a multiple of 128 bytes unless told otherwise.
#ifndef KESTRUNE_TESTS_MACBINARY_BUILDER_H
#define KESTRUNE_TESTS_MACBINARY_BUILDER_H

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "macbinary.h"

namespace macbinary_test {

using Bytes = std::vector<unsigned char>;

struct MacBinaryParts {
  std::string name = "Clip";
  std::string typeCreator = "MooVTVOD";  // 8 characters, or "" for none
  Bytes data;
  Bytes resource;
  uint32_t created = 0xAB12CD34u;
  uint32_t modified = 0xAB12CD35u;
  // MacBinary II (writer version 129 and a CRC) unless false: MacBinary I, no CRC.
  bool versionTwo = true;
  bool padLastFork = true;
};

inline void StoreBE32(unsigned char* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (24 - 8 * i));
}

// Stores the CRC of the header's first 124 bytes at 124, as MacBinary II and III keep it.
inline void StoreMacBinaryCrc(unsigned char* header) {
  const uint16_t crc = MacBinaryCrc16(header, MacBinaryCrcAt);
  header[MacBinaryCrcAt] = static_cast<unsigned char>(crc >> 8);
  header[MacBinaryCrcAt + 1] = static_cast<unsigned char>(crc);
}
inline void StoreMacBinaryCrc(Bytes& file) { StoreMacBinaryCrc(file.data()); }

inline Bytes BuildMacBinary(const MacBinaryParts& parts) {
  Bytes file(MacBinaryHeaderSize, 0);
  file[MacBinaryNameLengthAt] = static_cast<unsigned char>(parts.name.size());
  std::copy(parts.name.begin(), parts.name.end(), file.begin() + MacBinaryNameAt);
  std::copy(parts.typeCreator.begin(), parts.typeCreator.end(), file.begin() + MacBinaryTypeAt);
  StoreBE32(&file[83], static_cast<uint32_t>(parts.data.size()));
  StoreBE32(&file[87], static_cast<uint32_t>(parts.resource.size()));
  StoreBE32(&file[91], parts.created);
  StoreBE32(&file[95], parts.modified);
  if (parts.versionTwo) {
    file[MacBinaryWriterVersionAt] = 129;
    file[MacBinaryWriterVersionAt + 1] = 129;
    StoreMacBinaryCrc(file);
  }
  auto append = [&file](const Bytes& fork, bool pad) {
    file.insert(file.end(), fork.begin(), fork.end());
    if (pad) file.resize((file.size() + 127) / 128 * 128, 0);
  };
  append(parts.data, true);
  append(parts.resource, parts.padLastFork);
  return file;
}

// A resource fork of count bytes (44 or more) as a MacBinary reader checks it: its header puts
// the resource data after it and a map of the smallest size at its end; the rest is filler.
inline Bytes CheckedResourceFork(Bytes fork) {
  const auto size = static_cast<uint32_t>(fork.size());
  StoreBE32(&fork[0], 16);
  StoreBE32(&fork[4], size - 28);
  StoreBE32(&fork[8], size - 44);
  StoreBE32(&fork[12], 28);
  return fork;
}

}  // namespace macbinary_test

#endif
