// Raw video ('raw '): no header at all, so a frame is any run of frameBytes bytes. Its layout is
// judged from how bytes resemble the bytes a lag before them (the mean absolute difference):
// pixels resemble their neighbours (the lag of one pixel), rows the row above (one row) and
// frames the frame before (one frame). Only media that are whole frames, two at least, are
// judged.
#include <algorithm>
#include <vector>

#include "judge.h"
#include "reader.h"
#include "scan.h"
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

// How unlike each byte is the byte lag before it: the mean absolute difference, or with
// `colours`, the mean distance of their colours in it.
class Likeness {
 public:
  Likeness(std::span<const uint8_t> media, const ColourTable* colours) : m_(media), colours_(colours) {}

  double Difference(std::size_t lag) const {
    if (lag >= m_.size()) return 0;
    const std::size_t count = std::min(m_.size() - lag, kJudgedBytes);
    uint64_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const uint8_t a = m_[i], b = m_[i + lag];
      if (colours_) {
        const auto& x = (*colours_)[a];
        const auto& y = (*colours_)[b];
        for (int c = 0; c < 3; ++c) sum += x[c] > y[c] ? x[c] - y[c] : y[c] - x[c];
      } else {
        sum += a > b ? a - b : b - a;
      }
    }
    return static_cast<double>(sum) / static_cast<double>(count);
  }

  // The share of bytes equal to the byte lag before them.
  double Equal(std::size_t lag) const {
    if (lag >= m_.size()) return 0;
    const std::size_t count = std::min(m_.size() - lag, kJudgedBytes);
    std::size_t equal = 0;
    for (std::size_t i = 0; i < count; ++i) equal += m_[i] == m_[i + lag];
    return static_cast<double>(equal) / static_cast<double>(count);
  }

 private:
  std::span<const uint8_t> m_;
  const ColourTable* colours_;
};

// The frame of rows of `stride` bytes: of the lags of two or more whole rows that divide the
// media into two or more frames and dip below the lags a row either side, the shortest as
// close as the closest, where the closest is clearly closer than most (a frame resembles the
// one before it more than its own other rows).
std::size_t FrameBytes(const Likeness& like, std::size_t n, std::size_t stride) {
  std::vector<double> all;
  std::vector<std::pair<std::size_t, double>> dips;
  for (std::size_t h = 2; h <= kMaxPictureSide && h * stride <= n / 2; ++h) {
    if (n % (h * stride) != 0) continue;
    const double difference = like.Difference(h * stride);
    const double around =
        (like.Difference((h - 1) * stride) + like.Difference((h + 1) * stride)) / 2;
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

// The frame of rows of `stride` bytes whose picture (of `width` pixels) is nearest the shape,
// within kShapeTolerance of it; 0 for none.
std::size_t ShapedFrameBytes(std::size_t n, std::size_t stride, std::size_t width, double shape) {
  std::size_t best = 0;
  double bestFactor = 0;
  for (std::size_t h = 2; h <= kMaxPictureSide && h * stride <= n; ++h) {
    if (n % (h * stride) != 0) continue;
    const double s = static_cast<double>(width) / static_cast<double>(h);
    const double factor = s > shape ? s / shape : shape / s;
    if (factor <= kShapeTolerance && (best == 0 || factor < bestFactor)) {
      best = h * stride;
      bestFactor = factor;
    }
  }
  return best;
}

// A byte a pixel when neighbouring bytes agree clearly more often than bytes 2 to 4 apart.
constexpr double kBytePixelLead = 1.02;
constexpr double kMinBytePixelAgreement = 0.05;
constexpr double kBytePixelCloseness = 0.5;

}  // namespace

std::unique_ptr<Walker> MakeRawWalker(std::size_t frameBytes) {
  return std::make_unique<RawWalker>(frameBytes);
}

std::optional<RawLayout> EstimateRawLayout(std::span<const uint8_t> media, double shape,
                                           uint32_t bytesPerPixel) {
  const std::size_t n = media.size();
  const Likeness bytes(media, nullptr);
  RawLayout layout;
  layout.bytesPerPixel = bytesPerPixel;
  if (layout.bytesPerPixel == 0) {
    // The lag of 1 to 4 bytes at which neighbours are closest; a byte a pixel all the same
    // when neighbouring bytes agree the most and are not far less close than that (indexes
    // into a colour table are alike only when equal).
    double bestPixel = 0;
    for (uint32_t lag = 1; lag <= 4; ++lag) {
      const double difference = bytes.Difference(lag);
      if (layout.bytesPerPixel == 0 || difference < bestPixel) {
        bestPixel = difference;
        layout.bytesPerPixel = lag;
      }
    }
    double others = 0;
    for (std::size_t lag = 2; lag <= 4; ++lag) others = std::max(others, bytes.Equal(lag));
    const double one = bytes.Equal(1);
    if (one >= kMinBytePixelAgreement && one > others * kBytePixelLead &&
        bestPixel > bytes.Difference(1) * kBytePixelCloseness) {
      layout.bytesPerPixel = 1;
    }
  }
  const ColourTable table = StandardColours(8);
  const Likeness byColour(media, &table);
  // By value first (true colour, grey), then, when no row shows by value, a byte a pixel by
  // its colour in the standard table (indexes alike in colour are not alike in value).
  bool rowsByValue = false;
  for (const Likeness* like : {&bytes, layout.bytesPerPixel == 1 ? &byColour : nullptr}) {
    if (!like || layout.frameBytes != 0 || rowsByValue) continue;
    // Rows: the lags of whole pixels that divide the media and dip below the lags a byte
    // either side, deepest first. A frame dips too, so the row is the first of them that a
    // frame of rows is found for.
    std::vector<std::pair<double, std::size_t>> rows;
    for (std::size_t lag = kMinStride; lag <= std::min(kMaxStride, n / 4); ++lag) {
      if (n % lag != 0 || lag % layout.bytesPerPixel != 0) continue;
      const double around = (like->Difference(lag - 1) + like->Difference(lag + 1)) / 2;
      const double dip = (like->Difference(lag) + 1) / (around + 1);
      if (dip <= kRowDip) rows.emplace_back(dip, lag);
    }
    std::sort(rows.begin(), rows.end());
    if (rows.size() > kRowsTried) rows.resize(kRowsTried);
    rowsByValue = !rows.empty();
    for (const auto& row : rows) {
      layout.frameBytes = FrameBytes(*like, n, row.second);
      if (layout.frameBytes != 0) {
        layout.stride = row.second;
        break;
      }
    }
    if (layout.frameBytes == 0 && shape > 0 && !rows.empty()) {
      layout.stride = rows.front().second;
      layout.frameBytes =
          ShapedFrameBytes(n, layout.stride, layout.stride / layout.bytesPerPixel, shape);
    }
  }
  if (layout.frameBytes == 0) return std::nullopt;
  if (layout.stride / layout.bytesPerPixel > kMaxPictureSide) return std::nullopt;
  return layout;
}

}  // namespace movie::rebuild
