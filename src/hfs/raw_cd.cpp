// CD-ROM rips in raw sectors: a .bin of 2,352-byte sectors and the .cue that describes its
// tracks. A sector of a data track holds 2,048 bytes of user data after its header: at byte 16
// in MODE1, at byte 24 (after the subheader) in MODE2 form 1. The data track is read as a
// strided file of its user data; audio tracks are skipped. A .cue names its data file by a
// plain name in its own folder, which must be a file there (no link).
#include <array>
#include <cctype>

#include "containers.h"
#include "disk.h"
#include "result_codes.h"

namespace hfs {
namespace {

constexpr uint64_t kRawSectorSize = 2352;
constexpr uint64_t kUserDataSize = 2048;
constexpr uint64_t kMode1DataOffset = 16;
constexpr uint64_t kMode2DataOffset = 24;
constexpr std::size_t kMaxCueTracks = 99;
constexpr uint64_t kFramesPerSecond = 75;

struct CueTrack {
  std::string file;           // the FILE it belongs to
  std::string mode;           // "MODE1/2352", "AUDIO", ...
  std::optional<uint64_t> index0, index1;  // in sectors from the start of its file
};

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at]))) ++at;
    if (at == line.size()) break;
    if (line[at] == '"') {
      const std::size_t close = line.find('"', at + 1);
      const std::size_t end = close == std::string::npos ? line.size() : close;
      words.push_back(line.substr(at + 1, end - at - 1));
      at = end + 1;
    } else {
      std::size_t end = at;
      while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end]))) ++end;
      words.push_back(line.substr(at, end - at));
      at = end;
    }
  }
  return words;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// mm:ss:ff as sectors.
std::optional<uint64_t> ParseTime(const std::string& text) {
  unsigned minutes = 0, seconds = 0, frames = 0;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%3u:%2u:%2u%c", &minutes, &seconds, &frames, &tail) != 3 ||
      seconds >= 60 || frames >= kFramesPerSecond)
    return std::nullopt;
  return (uint64_t{minutes} * 60 + seconds) * kFramesPerSecond + frames;
}

movie::Result<std::vector<CueTrack>> ParseCue(std::span<const uint8_t> bytes, const std::string& what) {
  std::vector<CueTrack> tracks;
  std::string file;
  std::string text(bytes.begin(), bytes.end());
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find_first_of("\r\n", at);
    if (end == std::string::npos) end = text.size();
    const std::vector<std::string> words = Words(text.substr(at, end - at));
    at = end + 1;
    if (words.empty()) continue;
    const std::string command = Upper(words[0]);
    if (command == "FILE") {
      if (words.size() < 2) return movie::Fail(badMDBErr, what + ": a FILE line names no file");
      file = words[1];
    } else if (command == "TRACK") {
      if (words.size() < 3 || file.empty())
        return movie::Fail(badMDBErr, what + ": a TRACK line comes before any FILE or has no mode");
      if (tracks.size() == kMaxCueTracks)
        return movie::Fail(badMDBErr, what + ": more than " + std::to_string(kMaxCueTracks) + " tracks");
      tracks.push_back(CueTrack{file, Upper(words[2]), {}, {}});
    } else if (command == "INDEX" && !tracks.empty() && words.size() >= 3) {
      const auto time = ParseTime(words[2]);
      if (!time) return movie::Fail(badMDBErr, what + ": an INDEX time is not mm:ss:ff");
      if (words[1] == "00" || words[1] == "0") tracks.back().index0 = time;
      if (words[1] == "01" || words[1] == "1") tracks.back().index1 = time;
    }
  }
  return tracks;
}

// The file of a plain name in folder: found in any case of its letters, a file and no link, in
// that very folder.
movie::Result<std::string> DataFileOf(const std::string& folder, const std::string& name,
                                      const std::string& what) {
  const auto refused = [&](const std::string& why) {
    return movie::Fail(fnfErr, what + ": its data file \"" + name + "\" " + why);
  };
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\:") != std::string::npos)
    return refused("is not a plain name in the .cue's own folder");
  platform::Disk& disk = platform::CurrentDisk();
  const auto found = disk.FindNoCase(folder, name);
  if (!found) return refused("is not beside it");
  const std::string path = movie::JoinPath(folder, *found);
  if (disk.Kind(path) != platform::EntryKind::kFile) return refused("is no plain file (a link, a folder)");
  const auto target = disk.CanonicalPath(path);
  const auto here = disk.CanonicalPath(folder);
  if (!target || !here || movie::DirectoryName(*target) != *here)
    return refused("does not lie in the .cue's folder");
  return path;
}

movie::Result<uint64_t> SizeOf(const std::string& path) {
  auto file = movie::File::Open(path, movie::File::Mode::kRead);
  MOVIE_TRY(file);
  return file->Size();
}

// The user data of the sectors [first, first + count) of a raw track in mode.
movie::Result<movie::File> TrackData(const std::string& path, const std::string& mode,
                                     uint64_t first, uint64_t count) {
  const uint64_t dataOffset = mode == "MODE1/2352" ? kMode1DataOffset : kMode2DataOffset;
  if (mode == "MODE1/2048")
    return movie::File::OpenStrided(path, movie::Stride{first * kUserDataSize, kUserDataSize,
                                                        kUserDataSize, count});
  return movie::File::OpenStrided(
      path, movie::Stride{first * kRawSectorSize + dataOffset, kUserDataSize, kRawSectorSize, count});
}

}  // namespace

bool LooksLikeCue(std::span<const uint8_t> bytes) {
  bool file = false, track = false;
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i <= bytes.size(); ++i) {
    if (i < bytes.size()) {
      const uint8_t c = bytes[i];
      if (c == 0 || (c < 0x20 && c != '\t' && c != '\r' && c != '\n')) return false;
      if (c != '\r' && c != '\n') continue;
    }
    const std::vector<std::string> words = Words(std::string(bytes.begin() + static_cast<std::ptrdiff_t>(lineStart), bytes.begin() + static_cast<std::ptrdiff_t>(i)));
    if (!words.empty()) {
      const std::string command = Upper(words[0]);
      file = file || command == "FILE";
      track = track || (command == "TRACK" && file);
    }
    lineStart = i + 1;
  }
  return file && track;
}

bool HasSectorSync(std::span<const uint8_t> bytes) {
  if (bytes.size() < 16 || bytes[0] != 0 || bytes[11] != 0) return false;
  for (std::size_t i = 1; i <= 10; ++i)
    if (bytes[i] != 0xFF) return false;
  return bytes[15] == 1 || bytes[15] == 2;  // the sector's mode
}

movie::Result<movie::File> OpenRawCd(const std::string& path, bool cue) {
  const std::string what = movie::BaseName(path);
  if (!cue) {
    // A bare .bin: its first sector tells the mode; every sector is taken as a data sector.
    auto file = movie::File::Open(path, movie::File::Mode::kRead);
    MOVIE_TRY(file);
    std::array<uint8_t, 16> header{};
    MOVIE_TRY(file->ReadExactAt(0, header));
    auto size = file->Size();
    MOVIE_TRY(size);
    return TrackData(path, header[15] == 1 ? "MODE1/2352" : "MODE2/2352", 0, *size / kRawSectorSize);
  }
  auto cueFile = movie::File::Open(path, movie::File::Mode::kRead);
  MOVIE_TRY(cueFile);
  auto cueSize = cueFile->Size();
  MOVIE_TRY(cueSize);
  if (*cueSize > kMaxCueSize)
    return movie::Fail(badMDBErr, what + ": a .cue of " + std::to_string(*cueSize) +
                                      " bytes is over the cap of " + std::to_string(kMaxCueSize));
  std::vector<uint8_t> bytes(static_cast<std::size_t>(*cueSize));
  MOVIE_TRY(cueFile->ReadExactAt(0, bytes));
  auto tracks = ParseCue(bytes, what);
  MOVIE_TRY(tracks);
  for (std::size_t t = 0; t < tracks->size(); ++t) {
    const CueTrack& track = (*tracks)[t];
    if (track.mode == "AUDIO") continue;
    if (track.mode != "MODE1/2352" && track.mode != "MODE2/2352" && track.mode != "MODE1/2048")
      return movie::Fail(badMDBErr, what + ": track " + std::to_string(t + 1) + " is in mode " +
                                        track.mode + ", which is not read (MODE1/2352, "
                                        "MODE2/2352 and MODE1/2048 are)");
    auto data = DataFileOf(movie::DirectoryName(path), track.file, what);
    MOVIE_TRY(data);
    auto size = SizeOf(*data);
    MOVIE_TRY(size);
    const uint64_t sectorSize = track.mode == "MODE1/2048" ? kUserDataSize : kRawSectorSize;
    const uint64_t first = track.index1.value_or(track.index0.value_or(0));
    // The track ends where the next one in the same file begins (its pregap included), or
    // with the file.
    uint64_t end = *size / sectorSize;
    if (t + 1 < tracks->size() && (*tracks)[t + 1].file == track.file) {
      const CueTrack& next = (*tracks)[t + 1];
      end = std::min(end, next.index0.value_or(next.index1.value_or(end)));
    }
    if (first >= end)
      return movie::Fail(badMDBErr, what + ": track " + std::to_string(t + 1) +
                                        " starts past the end of " + movie::BaseName(*data));
    return TrackData(*data, track.mode, first, end - first);
  }
  return movie::Fail(noMacDskErr, what + ": the .cue lists no data track");
}

}  // namespace hfs
