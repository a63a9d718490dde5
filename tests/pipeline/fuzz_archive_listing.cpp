// Fuzz harness for the listings of zip and tar files that tell one made on a Macintosh: the
// central directory of a zip (its end record, a Zip64 locator, every entry's name) and the
// headers of a tar (checksums, sizes, GNU and POSIX long names). Reading must never crash, hang
// or read out of bounds; bytes that cannot be read fail with a reason.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "archives.h"
#include "bytes_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BytesInput input(std::vector<uint8_t>(data, data + size));
  for (auto* listing : {&pipeline::ZipMadeOnMac, &pipeline::TarMadeOnMac}) {
    auto mac = listing(input);
    if (!mac && mac.error().reason.empty()) std::abort();
  }
  (void)pipeline::IsMacEntryName(std::string(data, data + size));
  return 0;
}
