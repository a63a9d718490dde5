// A sibling's movie atom, read with the toolbox's parser; only the values a rebuild borrows are
// taken from it. A flat sibling is read whole, like an orphan, and its top-level atoms walked.
#include "sibling.h"

#include <optional>

#include "data_refs.h"
#include "file.h"
#include "frames.h"
#include "moov_builder.h"
#include "movie_source.h"
#include "result_codes.h"
#include "parsed_movie.h"
#include "reader.h"
#include "resource_fork.h"
#include "scan.h"
#include "fork_places.h"

namespace movie::rebuild {
namespace {

// The atom at the end of a path of types below `from`, or null.
const Atom* Path(const Atom& from, std::initializer_list<const char*> types) {
  const Atom* at = &from;
  for (const char* type : types) {
    at = at->Find(LoadU32BE(reinterpret_cast<const uint8_t*>(type)));
    if (!at) return nullptr;
  }
  return at;
}

// The time scale field of a movie or media header (version 0 or 1).
uint32_t TimeScale(const Atom* header) {
  if (!header || header->body.empty()) return 0;
  const std::size_t at = header->body[0] == 1 ? 20 : 12;
  return header->body.size() >= at + 4 ? LoadU32BE(header->body.data() + at) : 0;
}

// Every sample's duration from a time-to-sample table (entries of a count and a duration);
// empty when the table does not read whole or holds more than kMaxFrames samples.
std::vector<uint32_t> FrameDurations(std::span<const uint8_t> body) {
  constexpr std::size_t kEntryBytes = 8;
  ByteReader r(body);
  uint32_t entries = 0;
  if (!r.Skip(4) || !r.ReadU32BE(entries) || entries > r.remaining() / kEntryBytes) return {};
  std::vector<uint32_t> durations;
  for (uint32_t i = 0; i < entries; ++i) {
    uint32_t count = 0, duration = 0;
    if (!r.ReadU32BE(count) || !r.ReadU32BE(duration) || count > kMaxFrames - durations.size()) return {};
    durations.insert(durations.end(), count, duration);
  }
  return durations;
}

std::optional<SiblingVideo> Video(const Atom& trak) {
  const std::span<const uint8_t> d = TrackSampleDescriptions(trak).first;
  const std::optional<VideoDescription> image = ReadVideoDescription(d);
  if (!image) return std::nullopt;
  SiblingVideo v;
  static_cast<VideoDescription&>(v) = *image;
  if (v.colorTableId == 0) v.colorTable.assign(d.begin() + kImageDescriptionSize, d.end());
  v.timeScale = TimeScale(Path(trak, {"mdia", "mdhd"}));
  if (const Atom* stts = Path(trak, {"mdia", "minf", "stbl", "stts"})) v.frameDurations = FrameDurations(stts->body);
  return v;
}

std::optional<SiblingSound> Sound(const Atom& trak) {
  const std::span<const uint8_t> d = TrackSampleDescriptions(trak).first;
  if (d.size() < kSoundDescriptionSize) return std::nullopt;
  SiblingSound s;
  s.description.assign(d.begin(), d.end());
  s.format.format = LoadU32BE(d.data() + 4);
  s.format.channels = LoadU16BE(d.data() + 24);
  s.format.bits = LoadU16BE(d.data() + 26);
  s.format.rate = LoadU32BE(d.data() + 32) >> 16;
  return s;
}

}  // namespace

Result<Sibling> ReadSibling(std::span<const uint8_t> moov, const std::string& name) {
  auto model = ParseMovieAtom(moov, name);
  MOVIE_TRY(model);
  const ParsedMovie& movie = *model;
  Sibling sibling;
  sibling.name = name;
  sibling.timeScale = TimeScale(movie.moov.Find(FourCC("mvhd")));
  for (const Atom& trak : movie.moov.children) {
    if (trak.type != FourCC("trak")) continue;
    const uint32_t subtype = TrackHandler(trak);
    if (subtype == FourCC("vide") && !sibling.video) sibling.video = Video(trak);
    if (subtype == FourCC("soun") && !sibling.sound) sibling.sound = Sound(trak);
  }
  return sibling;
}

Result<std::optional<Sibling>> ReadSiblingForks(File& dataFork, const ResourceFork* fork,
                                                const std::string& forkName) {
  auto found = ChooseMovieAtom(dataFork, fork, forkName);
  MOVIE_TRY(found);
  if (!*found) return std::optional<Sibling>();
  auto sibling = ReadSibling((*found)->atom, (*found)->sourceName);
  MOVIE_TRY(sibling);
  return std::optional<Sibling>(std::move(sibling).value());
}

Result<Sibling> ReadSiblingFile(const std::string& path) {
  // The movie a conversion would make of the sibling: its data fork's own movie, else the
  // 'moov' resource of its resource fork, wherever beside it a conversion finds one.
  auto dataFork = File::Open(path, File::Mode::kRead);
  MOVIE_TRY(dataFork);
  auto found = shapes::FindResourceFork(path, shapes::FileLookup());
  const ResourceFork* fork = found ? &found->fork : nullptr;
  auto sibling = ReadSiblingForks(*dataFork, fork, found ? BaseName(found->path) : BaseName(path));
  MOVIE_TRY(sibling);
  if (!*sibling)
    return Fail(invalidMovie, BaseName(path) + ": no movie in it to lend its settings (neither a "
                                               "resource fork beside it nor a movie atom in the "
                                               "file)");
  return std::move(*sibling).value();
}

}  // namespace movie::rebuild
