// Fuzz harness for the resource fork reader: any bytes, raw or AppleDouble / AppleSingle, must
// parse or fail with a reason, and every resource that parsed must be readable or fail cleanly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "resource_fork.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto fork = movie::ResourceFork::Parse(std::vector<uint8_t>(data, data + size), "fuzz.qtr");
  if (!fork.ok()) {
    if (fork.error().reason.empty()) std::abort();  // every failure carries a reason
    return 0;
  }
  std::size_t total = 0;
  for (const movie::Resource& r : fork->resources()) {
    auto bytes = fork->Data(r);
    if (bytes.ok()) {
      for (uint8_t b : *bytes) total += b;  // touch every byte the reader hands out
    } else if (bytes.error().reason.empty()) {
      std::abort();
    }
  }
  return total == static_cast<std::size_t>(-1) ? 1 : 0;
}
