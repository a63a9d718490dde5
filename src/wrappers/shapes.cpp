// The table of input shapes and the bidding between them, and the two inputs.
#include "shapes.h"

#include <algorithm>
#include <vector>

#include "result_codes.h"

namespace movie::shapes {
namespace {

// CopyRange moves bytes through a buffer of this size.
constexpr std::size_t kCopyBufferSize = 64u << 10;

const InputShape* const kShapes[] = {&kAppleSingleShape, &kBinHexShape, &kMacBinaryShape};

}  // namespace

Result<FileInput> FileInput::Open(const std::string& path) {
  auto file = File::Open(path, File::Mode::kRead);
  MOVIE_TRY(file);
  auto size = file->Size();
  MOVIE_TRY(size);
  // The length is taken once here, and ReadAt and CopyRange test against it even if the file
  // changes size later.
  return FileInput(std::move(*file), *size);
}

Status FileInput::ReadAt(uint64_t offset, std::span<uint8_t> out) {
  // Testing the offset first keeps the subtraction from wrapping, as offset plus length could.
  // With size 100, 10 bytes at 90 pass and 11 fail.
  if (offset > size_ || out.size() > size_ - offset)
    return Fail(eofErr, name_ + ": the file ends before the bytes asked for");
  return file_.ReadExactAt(offset, out);
}

Status MemoryInput::ReadAt(uint64_t offset, std::span<uint8_t> out) {
  if (offset > bytes_.size() || out.size() > bytes_.size() - offset)
    return Fail(eofErr, name_ + ": the file ends before the bytes asked for");
  // The span does not own its bytes, so the caller must keep them alive.
  std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
  return Ok();
}

std::span<const InputShape* const> InputShapes() { return kShapes; }

Result<std::optional<Recognised>> RecogniseShape(Input& input) {
  std::optional<Recognised> best;
  for (const InputShape* shape : kShapes) {
    auto bid = shape->bid(input);
    MOVIE_TRY(bid);
    // Strictly greater, so on a tie the shape earlier in kShapes stays: BinHex and MacBinary both
    // kPlausible gives BinHex.
    if (*bid != Bid::kNone && (!best || *bid > best->bid)) best = Recognised{shape, *bid};
  }
  return best;
}

Status CopyRange(Input& input, ByteRange range, ByteSink& out) {
  // The whole range is checked before the first write, so a range past the end leaves out
  // untouched.
  if (range.offset > input.size() || range.length > input.size() - range.offset)
    return Fail(eofErr, input.name() + ": the file ends before the bytes asked for");
  std::vector<uint8_t> buffer(static_cast<std::size_t>(
      std::min<uint64_t>(range.length, kCopyBufferSize)));
  // 150000 bytes go as 65536, 65536 and 18928. An empty range gets an empty buffer but never
  // enters the loop.
  for (uint64_t done = 0; done < range.length;) {
    const std::size_t n =
        static_cast<std::size_t>(std::min<uint64_t>(range.length - done, buffer.size()));
    std::span<uint8_t> piece(buffer.data(), n);
    MOVIE_TRY(input.ReadAt(range.offset + done, piece));
    MOVIE_TRY(out.Write(piece));
    done += n;
  }
  return Ok();
}

}  // namespace movie::shapes
