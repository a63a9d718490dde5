// A sibling's movie atom, read with the toolbox's parser; only the values a rebuild borrows are
// taken from it. The data fork's top-level atoms are walked here by their headers alone.
#include "sibling.h"

#include "data_refs.h"
#include "file.h"
#include "movies.h"
#include "parsed_movie.h"
#include "reader.h"
#include "resource_fork.h"

namespace movie::rebuild {
namespace {

// A 4-byte size and a 4-byte type; the large form adds an 8-byte size after them.
constexpr std::size_t kAtomHeader = 8;
constexpr std::size_t kLargeAtomHeader = 16;
// A sibling's movie atom is read whole: a larger one is refused.
constexpr uint64_t kMaxSiblingMovieAtom = 16u << 20;
// Both sizes count from the entry's own size field. They are the least Video and Sound accept, and
// cover every fixed offset those two read.
constexpr std::size_t kImageDescriptionSize = 86;
constexpr std::size_t kSoundDescriptionSize = 36;

// Each name must have at least four characters, as four bytes are loaded from it; big-endian
// loading makes "mdia" equal FourCC("mdia"). The first missing level ends the walk with null.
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
  // Version and flags take 4 bytes, then come two times of 4 bytes each in version 0 (4 + 8 = 12)
  // or 8 bytes each in version 1 (4 + 16 = 20).
  const std::size_t at = header->body[0] == 1 ? 20 : 12;
  return header->body.size() >= at + 4 ? LoadU32BE(header->body.data() + at) : 0;
}

// The first sample description entry of a track, whole.
std::span<const uint8_t> FirstDescription(const Atom& trak) {
  const Atom* stsd = Path(trak, {"mdia", "minf", "stbl", "stsd"});
  if (!stsd) return {};
  ByteReader r(stsd->body);
  uint32_t count = 0, size = 0;
  std::span<const uint8_t> entry;
  ByteReader peek;
  if (!r.Skip(4) || !r.ReadU32BE(count) || count == 0) return {};
  // The size is read through a copy so that r stays at the entry's start and the span includes the
  // size field. A tiny size is not refused here; the callers' minimum sizes do that.
  peek = r;
  if (!peek.ReadU32BE(size) || !r.ReadSpan(size, entry)) return {};
  return entry;
}

std::optional<SiblingVideo> Video(const Atom& trak) {
  const std::span<const uint8_t> d = FirstDescription(trak);
  if (d.size() < kImageDescriptionSize) return std::nullopt;
  SiblingVideo v;
  v.codec = LoadU32BE(d.data() + 4);
  v.width = LoadU16BE(d.data() + 32);
  v.height = LoadU16BE(d.data() + 34);
  v.depth = LoadU16BE(d.data() + 82);
  // The id is signed: 0xFFFF becomes -1. Only id 0 means that a color table follows in the
  // description, and then everything after byte 86 is kept: 14 bytes of a 100-byte entry.
  v.colorTableId = static_cast<int16_t>(LoadU16BE(d.data() + 84));
  if (v.colorTableId == 0) v.colorTable.assign(d.begin() + kImageDescriptionSize, d.end());
  v.timeScale = TimeScale(Path(trak, {"mdia", "mdhd"}));
  if (const Atom* stts = Path(trak, {"mdia", "minf", "stbl", "stts"})) {
    ByteReader r(stts->body);
    uint32_t count = 0, samples = 0;
    // Only the first time-to-sample entry is used; its sample count is read just to reach the
    // duration behind it.
    if (r.Skip(4) && r.ReadU32BE(count) && count > 0 && r.ReadU32BE(samples)) {
      r.ReadU32BE(v.frameDuration);
    }
  }
  return v;
}

std::optional<SiblingSound> Sound(const Atom& trak) {
  const std::span<const uint8_t> d = FirstDescription(trak);
  if (d.size() < kSoundDescriptionSize) return std::nullopt;
  SiblingSound s;
  s.description.assign(d.begin(), d.end());
  s.format.format = LoadU32BE(d.data() + 4);
  s.format.channels = LoadU16BE(d.data() + 24);
  s.format.bits = LoadU16BE(d.data() + 26);
  // The rate is 16.16 fixed point: 0xAC440000 gives 44100, and any fraction is dropped.
  s.format.rate = LoadU32BE(d.data() + 32) >> 16;
  return s;
}

// A missing or short handler gives 0, which matches neither 'vide' nor 'soun', so ReadSibling
// passes over the track.
uint32_t HandlerSubtype(const Atom& trak) {
  const Atom* hdlr = Path(trak, {"mdia", "hdlr"});
  return hdlr && hdlr->body.size() >= 12 ? LoadU32BE(hdlr->body.data() + 8) : 0;
}

// The top-level 'moov' of the data fork by walking the atoms' headers; empty when none.
Result<std::vector<uint8_t>> DataForkMovieAtom(const std::string& path) {
  const std::string name = BaseName(path);
  auto file = File::Open(path, File::Mode::kRead);
  MOVIE_TRY(file);
  auto fileSize = file->Size();
  MOVIE_TRY(fileSize);
  uint64_t pos = 0;
  // The subtraction cannot wrap, because pos advances only by sizes already checked against the
  // bytes left. Fewer than 8 trailing bytes end the walk.
  while (*fileSize - pos >= kAtomHeader) {
    uint8_t header[kLargeAtomHeader] = {};
    // With 8 to 15 bytes left only the short header is read, since asking for 16 would run past
    // the end of the file.
    const std::size_t want = *fileSize - pos >= kLargeAtomHeader ? kLargeAtomHeader : kAtomHeader;
    MOVIE_TRY(file->ReadExactAt(pos, std::span<uint8_t>(header, want)));
    uint64_t size = LoadU32BE(header);
    uint64_t headerSize = kAtomHeader;
    // Size 0 means the atom runs to the end of the file; size 1 means the real size is in the 8
    // bytes after the type.
    if (size == 0) size = *fileSize - pos;
    if (size == 1) {
      if (want < kLargeAtomHeader) break;
      size = LoadU64BE(header + 8);
      headerSize = kLargeAtomHeader;
    }
    // A size of at least the header keeps the walk moving forward. A bad size ends it as "no movie
    // found", not as an error.
    if (size < headerSize || size > *fileSize - pos) break;
    if (LoadU32BE(header + 4) == FourCC("moov")) {
      // Checked before the buffer is allocated, as the size comes from the file.
      if (size > kMaxSiblingMovieAtom) {
        return Fail(memFullErr, name + ": the movie atom is too large to read as a sibling");
      }
      std::vector<uint8_t> atom(static_cast<std::size_t>(size));
      MOVIE_TRY(file->ReadExactAt(pos, atom));
      return atom;
    }
    pos += size;
  }
  return std::vector<uint8_t>();
}

}  // namespace

Result<Sibling> ReadSibling(std::span<const uint8_t> moov, const std::string& name) {
  // This parses every track, so a damaged sample table fails the whole sibling even in a track it
  // would not borrow from.
  auto model = ParseMovieAtom(moov, name);
  MOVIE_TRY(model);
  const ParsedMovie& movie = *model;
  Sibling sibling;
  sibling.name = name;
  sibling.timeScale = TimeScale(movie.moov.Find(FourCC("mvhd")));
  for (const Atom& trak : movie.moov.children) {
    if (trak.type != FourCC("trak")) continue;
    const uint32_t subtype = HandlerSubtype(trak);
    // Video gives nothing for a description that is too short, so a later video track still gets
    // its turn; the first usable one wins. Sound works the same way.
    if (subtype == FourCC("vide") && !sibling.video) sibling.video = Video(trak);
    if (subtype == FourCC("soun") && !sibling.sound) sibling.sound = Sound(trak);
  }
  return sibling;
}

Result<Sibling> ReadSiblingFile(const std::string& path) {
  std::string base = BaseName(path);
  const std::size_t dot = base.rfind('.');
  // Only an extension of up to three characters is cut: "clip.mov" looks for "clip.qtr", but
  // "my.movie" looks for "my.movie.qtr".
  if (dot != std::string::npos && base.size() - dot - 1 <= 3) base.erase(dot);
  const std::string companion = FindInDirectory(DirectoryName(path), base + ".qtr");
  if (!companion.empty()) {
    // A companion that cannot be read is an error, while one that holds no 'moov' resource falls
    // through to the data fork.
    auto fork = ResourceFork::Read(companion);
    MOVIE_TRY(fork);
    if (const Resource* res = fork->First(FourCC("moov"))) {
      auto data = fork->Data(*res);
      MOVIE_TRY(data);
      // The data is a view into the fork's bytes, so it must be parsed while fork is still in
      // scope.
      return ReadSibling(*data, BaseName(companion));
    }
  }
  auto atom = DataForkMovieAtom(path);
  MOVIE_TRY(atom);
  if (atom->empty()) {
    return Fail(invalidMovie, BaseName(path) + ": no movie in it to lend its settings (neither a "
                                               ".qtr companion nor a movie atom in the file)");
  }
  return ReadSibling(*atom, BaseName(path));
}

}  // namespace movie::rebuild
