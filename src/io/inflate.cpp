/*
 * A single inflate call takes the whole stream, and zlib's return code together with the byte
 * count decides the outcome.
 */
#include "inflate.h"

#include <zlib.h>

namespace movie {

Inflated InflateExactly(std::span<const uint8_t> in, std::span<uint8_t> out) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return {Inflated::Outcome::kNoMemory, {}};
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, Z_FINISH);
  const uLong produced = z.total_out;
  Inflated result;
  if (rc == Z_STREAM_END && produced == out.size()) {
    result.outcome = Inflated::Outcome::kExact;
  } else if (rc == Z_STREAM_END || rc == Z_BUF_ERROR) {
    // Z_BUF_ERROR means out filled before the stream ended or the input ran out first, so a
    // truncated stream lands here, not under kDamaged.
    result.outcome = Inflated::Outcome::kWrongSize;
  } else {
    result.outcome = Inflated::Outcome::kDamaged;
    result.detail = z.msg != nullptr ? std::string(z.msg) : std::to_string(rc);
  }
  inflateEnd(&z);
  return result;
}

}  // namespace movie
