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
// How many rows are tried, and how many frame lengths a row must offer to be judged.
constexpr std::size_t kRowsTried = 8;
constexpr std::size_t kMinFrameCandidates = 3;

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

// The frame of rows of `stride` bytes: of the lags of two or more whole rows that divide the
// media into two or more frames and dip below the lags a row either side, the shortest as
// close as the closest, where the closest is clearly closer than most (a frame resembles the
// one before it more than its own other rows).
std::size_t FrameBytes(std::span<const uint8_t> media, std::size_t stride) {
  const std::size_t n = media.size();
  std::vector<double> all;
  std::vector<std::pair<std::size_t, double>> dips;
  for (std::size_t h = 2; h <= kMaxPictureSide && h * stride <= n / 2; ++h) {
    if (n % (h * stride) != 0) continue;
    const double difference = Difference(media, h * stride);
    const double around =
        (Difference(media, (h - 1) * stride) + Difference(media, (h + 1) * stride)) / 2;
    all.push_back(difference);
    if ((difference + 1) / (around + 1) <= kRowDip) dips.emplace_back(h, difference);
  }
  if (all.size() < kMinFrameCandidates || dips.empty()) return 0;
  std::sort(all.begin(), all.end());
  double closest = dips.front().second;
  for (const auto& dip : dips) closest = std::min(closest, dip.second);
  if (closest > all[all.size() / 2] * kFrameDip) return 0;
  for (const auto& [h, difference] : dips) {
    if (difference <= closest * kFrameTolerance + 0.5) return h * stride;
  }
  return 0;
}

}  // namespace

std::unique_ptr<Walker> MakeRawWalker(std::size_t frameBytes) {
  return std::make_unique<RawWalker>(frameBytes);
}

std::optional<RawLayout> EstimateRawLayout(std::span<const uint8_t> media) {
  const std::size_t n = media.size();
  // Rows: the lags that divide the media and dip below the lags a byte either side, deepest
  // first. A frame dips too, so the row is the first of them that a frame of rows is found for.
  std::vector<std::pair<double, std::size_t>> rows;
  for (std::size_t lag = kMinStride; lag <= std::min(kMaxStride, n / 4); ++lag) {
    if (n % lag != 0) continue;
    const double around = (Difference(media, lag - 1) + Difference(media, lag + 1)) / 2;
    const double dip = (Difference(media, lag) + 1) / (around + 1);
    if (dip <= kRowDip) rows.emplace_back(dip, lag);
  }
  std::sort(rows.begin(), rows.end());
  if (rows.size() > kRowsTried) rows.resize(kRowsTried);
  RawLayout layout;
  for (const auto& row : rows) {
    layout.frameBytes = FrameBytes(media, row.second);
    if (layout.frameBytes != 0) {
      layout.stride = row.second;
      break;
    }
  }
  if (layout.frameBytes == 0) return std::nullopt;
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
