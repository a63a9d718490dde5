// Fuzz harness for the signature reader of the Macintosh's archives (StuffIt 1.5 to 5, the
// self-extracting applications, Compact Pro, zip and tar made on a Mac). The first byte picks
// the type and creator a wrapper would have kept (none, 'SIT!', 'SITD', 'SIT5', 'APPL' 'aust',
// 'PACT'), which loosen the marks a StuffIt or Compact Pro file must carry; the rest is the
// file. Reading must never crash, hang or read out of bounds, and every failure has a reason.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "archives.h"
#include "bytes_input.h"
#include "reader.h"

namespace {

struct Typed {
  uint32_t type, creator;
};
const Typed kTyped[] = {{0, 0},
                        {movie::FourCC("SIT!"), movie::FourCC("SIT!")},
                        {movie::FourCC("SITD"), movie::FourCC("SIT!")},
                        {movie::FourCC("SIT5"), movie::FourCC("SIT!")},
                        {movie::FourCC("APPL"), movie::FourCC("aust")},
                        {movie::FourCC("PACT"), movie::FourCC("CPCT")}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const Typed& typed = kTyped[data[0] % (sizeof kTyped / sizeof kTyped[0])];
  BytesInput input(std::vector<uint8_t>(data + 1, data + size));
  auto format = pipeline::ArchiveFormatOf(input, typed.type, typed.creator);
  if (!format && format.error().reason.empty()) std::abort();
  if (format && *format && pipeline::ArchiveFormatName(**format)[0] == '\0') std::abort();
  return 0;
}
