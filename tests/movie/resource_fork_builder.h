// Builds small resource forks for tests, laid out as the Resource Manager writes them: the
// 16-byte header, the resource data from offset 256, then the map (header copy, handle, file
// reference, attributes, type list at +28, reference lists, name list). Resources of one type
// are grouped in the order their type first appears.
#ifndef KESTRUNE_TESTS_MOVIE_RESOURCE_FORK_BUILDER_H
#define KESTRUNE_TESTS_MOVIE_RESOURCE_FORK_BUILDER_H

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "reader.h"

namespace movie_test {

struct FixtureResource {
  uint32_t type;
  int16_t id;
  std::vector<uint8_t> data;
  std::optional<std::string> name;
};

inline void AppendU16(std::vector<uint8_t>& out, uint16_t v) {
  out.resize(out.size() + 2);
  movie::StoreU16BE(out.data() + out.size() - 2, v);
}
inline void AppendU32(std::vector<uint8_t>& out, uint32_t v) {
  out.resize(out.size() + 4);
  movie::StoreU32BE(out.data() + out.size() - 4, v);
}

// Offsets of the fields a test damages, from the start of the fork.
struct ForkLayout {
  uint32_t dataOffset = 256;
  uint32_t mapOffset = 0;
  uint32_t typeList = 0;        // the type count field
  uint32_t firstReference = 0;  // the first reference entry
  uint32_t nameList = 0;
};

inline std::vector<uint8_t> BuildResourceFork(const std::vector<FixtureResource>& resources,
                                              ForkLayout* layout = nullptr) {
  ForkLayout at;
  std::vector<uint32_t> types;
  for (const auto& r : resources) {
    bool seen = false;
    for (uint32_t t : types) seen = seen || t == r.type;
    if (!seen) types.push_back(r.type);
  }
  std::vector<uint8_t> data, refs, names;
  std::vector<uint8_t> typeList;
  AppendU16(typeList, static_cast<uint16_t>(types.size() - 1));  // 0xFFFF for none
  const std::size_t typeListSize = 2 + 8 * types.size();
  for (uint32_t t : types) {
    uint16_t count = 0;
    const auto listOffset = static_cast<uint16_t>(typeListSize + refs.size());
    for (const auto& r : resources) {
      if (r.type != t) continue;
      ++count;
      AppendU16(refs, static_cast<uint16_t>(r.id));
      if (r.name) {
        AppendU16(refs, static_cast<uint16_t>(names.size()));
        names.push_back(static_cast<uint8_t>(r.name->size()));
        names.insert(names.end(), r.name->begin(), r.name->end());
      } else {
        AppendU16(refs, 0xFFFF);
      }
      AppendU32(refs, static_cast<uint32_t>(data.size()));  // attributes 0, data offset
      AppendU32(refs, 0);                                   // handle
      AppendU32(data, static_cast<uint32_t>(r.data.size()));
      data.insert(data.end(), r.data.begin(), r.data.end());
    }
    AppendU32(typeList, t);
    AppendU16(typeList, static_cast<uint16_t>(count - 1));
    AppendU16(typeList, listOffset);
  }
  std::vector<uint8_t> map(24, 0);
  AppendU16(map, 28);
  AppendU16(map, static_cast<uint16_t>(28 + typeList.size() + refs.size()));
  map.insert(map.end(), typeList.begin(), typeList.end());
  map.insert(map.end(), refs.begin(), refs.end());
  map.insert(map.end(), names.begin(), names.end());

  at.mapOffset = at.dataOffset + static_cast<uint32_t>(data.size());
  at.typeList = at.mapOffset + 28;
  at.firstReference = at.typeList + static_cast<uint32_t>(typeListSize);
  at.nameList = at.firstReference + static_cast<uint32_t>(refs.size());
  std::vector<uint8_t> fork;
  AppendU32(fork, at.dataOffset);
  AppendU32(fork, at.mapOffset);
  AppendU32(fork, static_cast<uint32_t>(data.size()));
  AppendU32(fork, static_cast<uint32_t>(map.size()));
  for (int i = 0; i < 16; ++i) map[i] = fork[i];  // the map's copy of the header
  fork.resize(at.dataOffset, 0);
  fork.insert(fork.end(), data.begin(), data.end());
  fork.insert(fork.end(), map.begin(), map.end());
  if (layout) *layout = at;
  return fork;
}

// The tests' one builder of AppleSingle and AppleDouble files (version 2): the entries (id,
// bytes) laid one after another after the table, in the order given.
constexpr uint32_t kTestAppleDoubleMagic = 0x00051607;
constexpr uint32_t kTestAppleResourceFork = 2;
constexpr uint32_t kTestAppleFinderInfo = 9;
inline std::vector<uint8_t> BuildAppleFile(
    const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& entries,
    uint32_t magic = kTestAppleDoubleMagic) {
  std::vector<uint8_t> out;
  AppendU32(out, magic);
  AppendU32(out, 0x00020000);
  out.resize(out.size() + 16, 0);
  AppendU16(out, static_cast<uint16_t>(entries.size()));
  uint32_t offset = static_cast<uint32_t>(26 + 12 * entries.size());
  for (const auto& [id, bytes] : entries) {
    AppendU32(out, id);
    AppendU32(out, offset);
    AppendU32(out, static_cast<uint32_t>(bytes.size()));
    offset += static_cast<uint32_t>(bytes.size());
  }
  for (const auto& entry : entries) out.insert(out.end(), entry.second.begin(), entry.second.end());
  return out;
}

// An AppleDouble (or AppleSingle) file whose resource fork entry holds fork, after an empty
// Finder-info entry so that the fork is not the first entry.
inline std::vector<uint8_t> WrapAppleDouble(const std::vector<uint8_t>& fork,
                                            uint32_t magic = kTestAppleDoubleMagic) {
  return BuildAppleFile({{kTestAppleFinderInfo, std::vector<uint8_t>(32, 0)},
                         {kTestAppleResourceFork, fork}},
                        magic);
}

}  // namespace movie_test

#endif
