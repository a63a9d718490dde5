// Fuzz harness for the BinHex 4.0 shape: any bytes must bid and decode or fail with a reason,
// a decoding that succeeds must have given the sink exactly the fork lengths its header
// announced, and the bid and the forks must be what a plain decoder, a character at a time,
// makes of the same bytes. Read in place, the same bytes must succeed and fail alike, and give
// the same resource fork and, read from the end back in small pieces, the same data fork.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "binhex_builder.h"
#include "binhex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  movie::shapes::MemoryInput input(std::span<const uint8_t>(data, size), "fuzz.hqx");
  auto bid = movie::shapes::BidBinHex(input);
  if (!bid.ok()) std::abort();  // memory cannot fail to be read
  movie_test::CountingSink sink(/*keep=*/true);
  auto forks = movie::shapes::DecodeBinHex(input, sink);
  const movie_test::ReferenceDecoding reference =
      movie_test::ReferenceBinHexDecode(std::span<const uint8_t>(data, size));
  if ((*bid == movie::shapes::Bid::kChecked) != reference.headerChecks) std::abort();
  if (forks.ok() != reference.ok) std::abort();
  // Spaced finely, so that the fuzzer's small inputs have many stretches.
  auto inPlace = movie::shapes::ReadBinHexInPlace(
      std::make_unique<movie::shapes::MemoryInput>(std::span<const uint8_t>(data, size), "fuzz.hqx"),
      {.step = 13, .resumeEvery = 97, .keptHead = 50});
  if (inPlace.ok() != forks.ok()) std::abort();
  if (!forks.ok()) {
    if (forks.error().reason.empty() || inPlace.error().reason != forks.error().reason)
      std::abort();
    return 0;
  }
  if (inPlace->resource != sink.resourceBytes) std::abort();
  if (inPlace->data->Size() != sink.dataBytes.size()) std::abort();
  std::vector<uint8_t> read(sink.dataBytes.size());
  constexpr uint64_t kPiece = 151;  // pieces that start in one stretch and end in another
  for (uint64_t end = read.size(); end > 0;) {
    const uint64_t at = end - std::min(end, kPiece);
    if (!inPlace->data->ReadAt(at, std::span<uint8_t>(read.data() + at, end - at)).ok())
      std::abort();
    end = at;
  }
  if (read != sink.dataBytes) std::abort();
  if (sink.dataBytes != reference.data || sink.resourceBytes != reference.resource) std::abort();
  if (forks->info.name != reference.name || forks->info.type != reference.type ||
      forks->info.creator != reference.creator)
    std::abort();
  if (*bid != movie::shapes::Bid::kChecked) std::abort();  // decoded, so its header checked
  // The data fork comes whole before the resource fork.
  if (sink.dataAfterResource) std::abort();
  if (forks->data.length != sink.data || forks->resource.length != sink.resource) std::abort();
  return 0;
}
