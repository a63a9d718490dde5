// ClassifyForWalk on the calls of today: the disk image reader, the MacBinary test, the archive
// shapes' bids, the data fork's movie atom, the places a resource fork lies, and the top-level
// atoms of the data fork.
#include "classify.h"

#include <array>
#include <cstdio>

#include "atoms.h"
#include "file.h"
#include "macbinary.h"
#include "movie_source.h"
#include "reader.h"
#include "movies.h"
#include "shapes/shapes.h"

namespace {

// Top-level atoms looked at for an 'mdat' before the data fork is taken for something else.
constexpr int kMaxTopLevelAtoms = 1024;
constexpr std::size_t kFoundPathSize = 4096;

bool IsMacBinaryFile(const std::string& path) {
  FILE* stream = std::fopen(path.c_str(), "rb");
  if (stream == nullptr) return false;
  const bool macBinary = IsMacBinary(stream) != 0;
  std::fclose(stream);
  return macBinary;
}

bool IsArchive(const std::string& path) {
  auto input = movie::shapes::FileInput::Open(path);
  if (!input) return false;
  auto recognised = movie::shapes::RecogniseShape(*input);
  return recognised && *recognised && (*recognised)->shape != &movie::shapes::kMacBinaryShape;
}

bool HoldsMovieAtom(const std::string& path) {
  auto file = movie::File::Open(path, movie::File::Mode::kRead);
  if (!file) return false;
  auto atom = movie::ReadDataForkMovieAtom(*file);
  return atom && atom->has_value();
}

bool HasResourceForkBeside(const std::string& path) {
  std::array<char, kFoundPathSize> found{};
  return FindMovieResourceFork(path.c_str(), found.data(), static_cast<long>(found.size())) == noErr;
}

// An 'mdat' among the top-level atoms: media whose movie went with a lost resource fork.
bool HoldsMedia(const std::string& path) {
  auto file = movie::File::Open(path, movie::File::Mode::kRead);
  if (!file) return false;
  auto size = file->Size();
  if (!size) return false;
  uint64_t at = 0;
  for (int i = 0; i < kMaxTopLevelAtoms && *size - at >= movie::kAtomHeaderSize; ++i) {
    std::array<uint8_t, movie::kLargeAtomHeaderSize> bytes{};
    const std::size_t want = *size - at >= bytes.size() ? bytes.size() : movie::kAtomHeaderSize;
    if (!file->ReadExactAt(at, std::span<uint8_t>(bytes.data(), want))) return false;
    movie::AtomHeader header;
    if (movie::DecodeAtomHeader(std::span<const uint8_t>(bytes.data(), want), *size - at, header) !=
        movie::AtomHeaderCheck::kOk)
      return false;
    if (header.type == movie::FourCC("mdat")) return true;
    if (header.size == 0 || header.size > *size - at) return false;
    at += header.size;
  }
  return false;
}

}  // namespace

InputKind ClassifyForWalk(const std::string& path) {
  MovieDiskImage image = nullptr;
  long movies = 0;
  // A damaged image is an image still: converting it says what is wrong.
  if (OpenMovieDiskImage(path.c_str(), &image, &movies) != noErr) return InputKind::kDiskImage;
  if (image != nullptr) {
    CloseMovieDiskImage(image);
    return InputKind::kDiskImage;
  }
  if (IsMacBinaryFile(path)) return InputKind::kMacBinary;
  if (IsArchive(path)) return InputKind::kArchive;
  if (HoldsMovieAtom(path)) return InputKind::kFlatMovie;
  if (HasResourceForkBeside(path)) return InputKind::kTwoFile;
  if (HoldsMedia(path)) return InputKind::kOrphan;
  return InputKind::kOther;
}
