// Fuzz harness for the AppleSingle / AppleDouble entry table: any bytes must parse or fail with
// a reason; a table that parsed has every entry inside the file, the shape's forks lie inside
// it, and the file rewritten without its resource fork parses again with the same entries, the
// fork's empty, the file shorter by the fork, and every entry but the Finder info (whose
// extended attributes' offsets move with it) holding the bytes it held; the total size of those
// attributes, where it lay inside the file, lies inside the rewritten one.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "apple_single.h"
#include "reader.h"

namespace {

class VectorSink : public movie::shapes::ByteSink {
 public:
  movie::Status Write(std::span<const uint8_t> bytes) override {
    out.insert(out.end(), bytes.begin(), bytes.end());
    return movie::Ok();
  }
  std::vector<uint8_t> out;
};

class NoForkSink : public movie::shapes::ForkSink {
 public:
  movie::Status WriteData(std::span<const uint8_t>) override { std::abort(); }
  movie::Status WriteResource(std::span<const uint8_t>) override { std::abort(); }
};

bool Inside(movie::shapes::ByteRange r, uint64_t size) {
  return r.offset <= size && r.length <= size - r.offset;
}

// The total size of the 'ATTR' header of the extended attributes in the Finder info entry, when
// the entry holds one.
std::optional<uint32_t> AttributesTotalSize(std::span<const uint8_t> file,
                                            const movie::shapes::AppleTable& table) {
  constexpr std::size_t kHeaderAt = 34, kHeaderSize = 36, kTotalSizeAt = 8;
  const auto* info = table.Find(movie::shapes::kAppleFinderInfoEntry);
  if (!info || info->length < kHeaderAt + kHeaderSize) return std::nullopt;
  const uint8_t* header = file.data() + info->offset + kHeaderAt;
  if (movie::LoadU32BE(header) != movie::FourCC("ATTR")) return std::nullopt;
  return movie::LoadU32BE(header + kTotalSizeAt);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  movie::shapes::MemoryInput input(std::span<const uint8_t>(data, size), "fuzz.as");
  auto table = movie::shapes::ReadAppleTable(input);
  if (!table.ok()) {
    if (table.error().reason.empty()) std::abort();
    return 0;
  }
  for (const auto& e : table->entries) {
    if (!Inside({e.offset, e.length}, size)) std::abort();
  }
  NoForkSink noSink;
  auto forks = movie::shapes::kAppleSingleShape.read(input, noSink);
  if (!forks.ok() || !Inside(forks->data, size) || !Inside(forks->resource, size)) std::abort();
  VectorSink rewritten;
  if (!movie::shapes::WriteAppleWithoutResourceFork(input, *table, rewritten).ok()) return 0;
  auto again = movie::shapes::ParseAppleTable(rewritten.out, rewritten.out.size(), "rewritten");
  if (!again.ok() || again->entries.size() != table->entries.size()) std::abort();
  const auto* fork = table->Find(movie::kAppleResourceForkEntry);
  if (rewritten.out.size() != size - (fork ? fork->length : 0)) std::abort();
  const auto total = AttributesTotalSize({data, size}, *table);
  if (total && *total <= size) {
    const auto after = AttributesTotalSize(rewritten.out, *again);
    if (!after || *after > rewritten.out.size()) std::abort();
  }
  for (std::size_t i = 0; i < table->entries.size(); ++i) {
    const auto& before = table->entries[i];
    const auto& after = again->entries[i];
    if (after.id != before.id) std::abort();
    if (before.id == movie::kAppleResourceForkEntry) {
      if (after.length != 0) std::abort();
      continue;
    }
    if (after.length != before.length) std::abort();
    if (before.id == movie::shapes::kAppleFinderInfoEntry) continue;
    if (!std::equal(data + before.offset, data + before.offset + before.length,
                    rewritten.out.begin() + after.offset))
      std::abort();
  }
  return 0;
}
