// The resource fork reader: a Macintosh resource fork (header, resource map, type list,
// reference lists, names, data entries), given raw or wrapped in an AppleDouble or AppleSingle
// file. Every offset and length is checked against the bytes before use; a damaged map is
// refused with mapReadErr and a reason naming the file and the defect.
#ifndef KESTRUNE_MOVIE_RESOURCE_FORK_H
#define KESTRUNE_MOVIE_RESOURCE_FORK_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "apple_single.h"  // an AppleDouble companion's resource fork entry
#include "file.h"
#include "reader.h"
#include "caps.h"
#include "result.h"

namespace movie {

struct Resource {
  uint32_t type = 0;  // 'moov', 'PICT', ...
  int16_t id = 0;
  std::optional<std::string> name;  // the Pascal name's bytes, for a named resource
  uint8_t attributes = 0;
  uint32_t dataOffset = 0;  // of the 4-byte length, from the start of the resource data
};

class ResourceFork {
 public:
  // Reads the file whole (up to kMaxMetadataSize) and parses it.
  static Result<ResourceFork> Read(const std::string& path);
  // Reads the open file whole (a fork read in place from ranges of another file, say).
  static Result<ResourceFork> Read(File& file, const std::string& name);
  // Parses a resource fork, or an AppleDouble / AppleSingle file through its resource fork entry.
  // An empty input is an empty fork. `name` starts every reason ("clip.qtr: ...").
  static Result<ResourceFork> Parse(std::vector<uint8_t> bytes, const std::string& name);

  // Every resource, in the order of the map: type entries in turn, each with its references.
  const std::vector<Resource>& resources() const { return resources_; }
  // The first resource of the type in map order, or null.
  const Resource* First(uint32_t type) const;
  const Resource* Find(uint32_t type, int16_t id) const;
  // A resource's bytes; eofErr when its data entry runs past the end of the resource data.
  Result<std::span<const uint8_t>> Data(const Resource& resource) const;

 private:
  ResourceFork(std::vector<uint8_t> bytes, std::string name)
      : bytes_(std::move(bytes)), name_(std::move(name)) {}
  Status ParseFork(std::size_t forkStart, std::size_t forkLength);
  Status ParseMap(std::span<const uint8_t> map);
  Status ParseReference(uint32_t type, ByteReader& refs, const ByteReader* names);
  Error Damaged(const std::string& defect) const;

  std::vector<uint8_t> bytes_;
  std::string name_;
  std::size_t dataStart_ = 0;  // the resource data, as a range of bytes_
  std::size_t dataLength_ = 0;
  std::vector<Resource> resources_;
};

}  // namespace movie

#endif
