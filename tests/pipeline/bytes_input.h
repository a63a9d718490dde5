// Bytes held in memory, read as a shape's input: what the archive harnesses and tests hand the
// signature reader and the listings.
#ifndef KESTRUNE_TESTS_PIPELINE_BYTES_INPUT_H
#define KESTRUNE_TESTS_PIPELINE_BYTES_INPUT_H

#include <algorithm>
#include <string>
#include <vector>

#include "result_codes.h"
#include "shapes.h"

class BytesInput final : public movie::shapes::Input {
 public:
  explicit BytesInput(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  const std::string& name() const override { return name_; }
  uint64_t size() const override { return bytes_.size(); }
  movie::Status ReadAt(uint64_t offset, std::span<uint8_t> out) override {
    if (offset > bytes_.size() || out.size() > bytes_.size() - offset)
      return movie::Fail(eofErr, "archive: the bytes end before the ones asked for");
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
    return movie::Ok();
  }

 private:
  std::vector<uint8_t> bytes_;
  std::string name_ = "archive";
};

#endif
