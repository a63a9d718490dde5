// Raw video ('raw '): no header at all, so a frame is any run of frameBytes bytes. Its layout is
// judged from how bytes resemble the bytes a lag before them (the mean absolute difference):
// pixels resemble their neighbours (the lag of one pixel), rows the row above (one row) and
// frames the frame before (one frame). Only media that are whole frames, two at least, are
// judged.
#include <algorithm>
#include <vector>

#include "reader.h"
#include "walker.h"

namespace movie::rebuild {
namespace {

// How many positions each lag is judged over, and the shortest and longest row looked for.
constexpr std::size_t kJudgedBytes = 32768;
constexpr std::size_t kMinStride = 8;
constexpr std::size_t kMaxStride = 8192;
// A row must be this much closer than the lags a byte either side of it, and a frame this much
// closer than the middle of the lags of whole rows, to be believed; a frame as close as the
// closest, to within kFrameTolerance, and shorter, is taken instead.
constexpr double kRowDip = 0.97;
constexpr double kFrameDip = 0.9;
constexpr double kFrameTolerance = 1.02;

class RawWalker : public Walker {
 public:
  explicit RawWalker(std::size_t frameBytes) : frameBytes_(frameBytes) {}
  uint32_t codec() const override { return FourCC("raw "); }
  std::optional<FrameFacts> TryFrame(std::span<const uint8_t> bytes, bool) const override {
    if (frameBytes_ == 0 || bytes.size() < frameBytes_) return std::nullopt;
    FrameFacts facts;
    facts.length = frameBytes_;
    return facts;
  }

 private:
  const std::size_t frameBytes_;
};

// The mean absolute difference between each byte and the byte lag before it.
double Difference(std::span<const uint8_t> m, std::size_t lag) {
  if (lag >= m.size()) return 0;
  const std::size_t count = std::min(m.size() - lag, kJudgedBytes);
  uint64_t sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += m[i] > m[i + lag] ? m[i] - m[i + lag] : m[i + lag] - m[i];
  return static_cast<double>(sum) / static_cast<double>(count);
}

}  // namespace

std::unique_ptr<Walker> MakeRawWalker(std::size_t frameBytes) {
  return std::make_unique<RawWalker>(frameBytes);
}

std::optional<RawLayout> EstimateRawLayout(std::span<const uint8_t> media) {
  const std::size_t n = media.size();
  RawLayout layout;
  // One row: of the lags that divide the media, the one that dips deepest below the lags a
  // byte either side.
  double bestDip = kRowDip;
  for (std::size_t lag = kMinStride; lag <= std::min(kMaxStride, n / 4); ++lag) {
    if (n % lag != 0) continue;
    const double around = (Difference(media, lag - 1) + Difference(media, lag + 1)) / 2;
    const double dip = (Difference(media, lag) + 1) / (around + 1);
    if (dip < bestDip) {
      bestDip = dip;
      layout.stride = lag;
    }
  }
  if (layout.stride == 0) return std::nullopt;
  // One frame: of the lags of two or more whole rows that divide the media into two or more
  // frames, the shortest as close as the closest.
  std::vector<std::pair<std::size_t, double>> frames;
  for (std::size_t h = 2; h <= kMaxPictureSide && h * layout.stride <= n / 2; ++h) {
    if (n % (h * layout.stride) == 0) frames.emplace_back(h, Difference(media, h * layout.stride));
  }
  if (frames.empty()) return std::nullopt;
  std::vector<double> sorted;
  for (const auto& f : frames) sorted.push_back(f.second);
  std::sort(sorted.begin(), sorted.end());
  const double closest = sorted.front(), middle = sorted[sorted.size() / 2];
  if (frames.size() > 2 && closest > middle * kFrameDip) return std::nullopt;
  for (const auto& [h, difference] : frames) {
    if (difference <= closest * kFrameTolerance + 0.5) {
      layout.frameBytes = h * layout.stride;
      break;
    }
  }
  // One pixel: the lag of 1 to 4 bytes, dividing the row, at which neighbours are closest.
  double bestPixel = 0;
  for (uint32_t bytes = 1; bytes <= 4; ++bytes) {
    const double difference = Difference(media, bytes);
    if (layout.stride % bytes == 0 && (layout.bytesPerPixel == 0 || difference < bestPixel)) {
      bestPixel = difference;
      layout.bytesPerPixel = bytes;
    }
  }
  if (layout.stride / layout.bytesPerPixel > kMaxPictureSide) return std::nullopt;
  return layout;
}

}  // namespace movie::rebuild
