// Fuzz harness for the BinHex 4.0 shape: any bytes must bid and decode or fail with a reason,
// and a decoding that succeeds must have given the sink exactly the fork lengths its header
// announced.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "binhex.h"

namespace {

class CountingSink : public movie::shapes::ForkSink {
 public:
  movie::Status WriteData(std::span<const uint8_t> bytes) override {
    if (resource != 0) std::abort();  // the data fork comes whole before the resource fork
    data += bytes.size();
    return movie::Ok();
  }
  movie::Status WriteResource(std::span<const uint8_t> bytes) override {
    resource += bytes.size();
    return movie::Ok();
  }
  uint64_t data = 0, resource = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  movie::shapes::MemoryInput input(std::span<const uint8_t>(data, size), "fuzz.hqx");
  auto bid = movie::shapes::BidBinHex(input);
  if (!bid.ok()) std::abort();  // memory cannot fail to be read
  CountingSink sink;
  auto forks = movie::shapes::DecodeBinHex(input, sink);
  if (!forks.ok()) {
    if (forks.error().reason.empty()) std::abort();
    return 0;
  }
  if (*bid != movie::shapes::Bid::kChecked) std::abort();  // decoded, so its header checked
  if (forks->data.length != sink.data || forks->resource.length != sink.resource) std::abort();
  return 0;
}
