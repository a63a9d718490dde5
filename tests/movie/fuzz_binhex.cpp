// Fuzz harness for the BinHex 4.0 shape: any bytes must bid and decode or fail with a reason,
// and a decoding that succeeds must have given the sink exactly the fork lengths its header
// announced.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "binhex_builder.h"
#include "shapes/binhex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  movie::shapes::MemoryInput input(std::span<const uint8_t>(data, size), "fuzz.hqx");
  auto bid = movie::shapes::BidBinHex(input);
  if (!bid.ok()) std::abort();  // memory cannot fail to be read
  movie_test::CountingSink sink;
  auto forks = movie::shapes::DecodeBinHex(input, sink);
  if (!forks.ok()) {
    if (forks.error().reason.empty()) std::abort();
    return 0;
  }
  if (*bid != movie::shapes::Bid::kChecked) std::abort();  // decoded, so its header checked
  // The data fork comes whole before the resource fork.
  if (sink.dataAfterResource) std::abort();
  if (forks->data.length != sink.data || forks->resource.length != sink.resource) std::abort();
  return 0;
}
