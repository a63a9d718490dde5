// Fuzz harness for the reader of lsar's JSON listings (`lsar -ja`): the entries, their sizes
// and marks, an error, the parts of a split archive; then the two judgements made of a listing,
// someone else's archive and the bytes it unpacks to. Reading must never crash, hang or read out
// of bounds; text that is no listing fails with a reason that names the archive.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "archives.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto listing = pipeline::ReadArchiveListing(text, "a.zip");
  if (!listing) {
    if (listing.error().reason.rfind("a.zip: ", 0) != 0) std::abort();
    return 0;
  }
  if (listing->entries.size() > pipeline::kMaxArchiveEntries || listing->parts == 0) std::abort();
  const auto why = pipeline::WhyNoMovieIn(*listing);
  if (why && why->empty()) std::abort();
  uint64_t least = 0;
  for (const pipeline::ArchiveEntry& entry : listing->entries)
    least = std::max(least, entry.size.value_or(entry.compressed));
  if (pipeline::UnpackedBytes(*listing) < least) std::abort();
  return 0;
}
