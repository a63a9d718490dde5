// The recognising loop of the input pipeline (see pipeline.h).
#include "pipeline.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <tuple>

#include "apple_single.h"
#include "archives.h"
#include "atoms.h"
#include "binhex.h"
#include "caps.h"
#include "containers.h"
#include "disk.h"
#include "frames.h"
#include "images.h"
#include "mac_text.h"
#include "movie_source.h"
#include "outputs.h"
#include "process.h"
#include "parsed_movie.h"
#include "reader.h"
#include "reasons.h"
#include "resource_fork.h"
#include "result_codes.h"
#include "resume.h"
#include "shapes.h"
#include "volume.h"

namespace pipeline {
namespace {

using movie::Fail;
using movie::File;
namespace shapes = movie::shapes;

constexpr uint32_t kMovieType = movie::FourCC("moov");
// The block map of an NDIF (Disk Copy 6) image, in its resource fork.
constexpr uint32_t kBlockMapType = movie::FourCC("bcem");
constexpr uint32_t kVideoHandler = movie::FourCC("vide");

// A movie's first frames are checked in this many chunks of each video track, and at most this
// many bytes of each are read (a Cinepak frame's length has 24 bits).
constexpr std::size_t kCheckedChunks = 3;
constexpr uint64_t kMaxCheckedFrameBytes = uint64_t{16} << 20;
// An archive's file is told for a .cue sheet, or a raw CD track, by this many first bytes.
constexpr std::size_t kCueProbe = 2048;

// The bytes of slices, read as a shape's input.
class SlicesInput final : public shapes::Input {
 public:
  static Result<SlicesInput> Open(const Slices& slices, std::string name) {
    auto file = slices.Open();
    MOVIE_TRY(file);
    return SlicesInput(std::move(*file), std::move(name), slices.size());
  }
  const std::string& name() const override { return name_; }
  uint64_t size() const override { return size_; }
  Status ReadAt(uint64_t offset, std::span<uint8_t> out) override {
    if (offset > size_ || out.size() > size_ - offset)
      return Fail(eofErr, name_ + ": the file ends before the bytes asked for");
    return file_.ReadExactAt(offset, out);
  }
  File& file() { return file_; }

 private:
  SlicesInput(File file, std::string name, uint64_t size)
      : file_(std::move(file)), name_(std::move(name)), size_(size) {}
  File file_;
  std::string name_;
  uint64_t size_ = 0;
};

// The refusal of a wrapper that decodes to more than cap bytes.
Error DecodesPastCap(const std::string& name, uint64_t cap) {
  return Fail(memFullErr, name + ": it decodes to more than " + std::to_string(cap) +
                              " bytes, more than it can hold");
}

// The forks a decoding wrapper writes, one after the other into a scratch file of ours.
class ScratchSink final : public shapes::ForkSink {
 public:
  ScratchSink(File& file, uint64_t cap, std::string name)
      : file_(file), cap_(cap), name_(std::move(name)) {}
  Status WriteData(std::span<const uint8_t> bytes) override { return Write(bytes, data_); }
  Status WriteResource(std::span<const uint8_t> bytes) override { return Write(bytes, resource_); }
  uint64_t data() const { return data_; }
  uint64_t resource() const { return resource_; }

 private:
  Status Write(std::span<const uint8_t> bytes, uint64_t& count) {
    if (bytes.size() > cap_ - std::min(cap_, data_ + resource_)) return DecodesPastCap(name_, cap_);
    count += bytes.size();
    return file_.WriteAll(bytes);
  }
  File& file_;
  uint64_t cap_;
  std::string name_;
  uint64_t data_ = 0, resource_ = 0;
};

// The resource fork in slices, parsed; nothing when there is none or it does not parse.
std::optional<movie::ResourceFork> ParseResourceFork(const std::optional<Slices>& fork,
                                                     const std::string& name) {
  if (!fork || fork->size() == 0 || fork->size() > movie::kMaxMetadataSize) return std::nullopt;
  auto file = fork->Open();
  if (!file) return std::nullopt;
  auto parsed = movie::ResourceFork::Read(*file, name);
  if (!parsed) return std::nullopt;
  return std::move(parsed).value();
}

// The bytes of a fork read once and held, as slices of the view that holds them; nothing when
// they cannot be read (the fork is then read where it lies, and fails as it would have).
std::optional<Slices> HeldBytes(const Slices& fork) {
  auto file = fork.Open();
  if (!file) return std::nullopt;
  std::vector<uint8_t> bytes(static_cast<std::size_t>(fork.size()));
  if (!file->ReadExactAt(0, bytes).ok()) return std::nullopt;
  const uint64_t size = bytes.size();
  return Slices{fork.path, {{0, size}},
                std::make_shared<const File>(File::FromBytes(std::move(bytes), fork.path)),
                /*held=*/true};
}

bool StartsWithMedia(SlicesInput& data) { return movie::HoldsMediaAtom(data.file()); }

// Whether every chunk of the movie that lies in its data fork lies inside size bytes.
bool ChunksLieInside(const movie::ParsedMovie& parsed, uint64_t size) {
  for (const movie::Track& track : parsed.tracks) {
    for (const movie::Chunk& chunk : track.table.chunks) {
      if (!ReadsDataFork(track, chunk)) continue;
      const uint64_t length = chunk.size.value_or(0);
      if (chunk.offset > size || length > size - chunk.offset) return false;
    }
  }
  return true;
}

// What a movie's first frames say of the bytes its chunks are read from (size of them, which
// hold every chunk): the first chunks of every video track of a codec whose frames can be told
// (frames.h) each start with a frame of it; or those of a track of `codec` do not; or no track
// is of such a codec.
struct FirstFrames {
  enum class Verdict { kParse, kDoNotParse, kUnchecked };
  Verdict verdict = Verdict::kUnchecked;
  uint32_t codec = 0;
};

FirstFrames CheckFirstFrames(const movie::ParsedMovie& parsed, File& data, uint64_t size) {
  using Verdict = FirstFrames::Verdict;
  bool checked = false;
  std::vector<uint8_t> bytes;
  std::size_t index = 0;
  for (const movie::Atom& trak : parsed.moov.children) {
    if (trak.type != movie::FourCC("trak") || index >= parsed.tracks.size()) continue;
    const movie::Track& track = parsed.tracks[index++];
    if (movie::TrackHandler(trak) != kVideoHandler) continue;
    // A track of several descriptions may change codec from chunk to chunk: it is not checked.
    const movie::SampleDescriptions descriptions = movie::TrackSampleDescriptions(trak);
    const auto video = movie::ReadVideoDescription(descriptions.first);
    if (!video || descriptions.count != 1) continue;
    // Every reading the description leaves open is walked along the chunks at once; the track's
    // frames are there while one of them still finds a frame at every chunk.
    std::vector<std::unique_ptr<movie::Walker>> walkers = movie::WalkersFor(*video);
    std::size_t walked = 0;
    for (const movie::Chunk& chunk : track.table.chunks) {
      if (walkers.empty() || walked == kCheckedChunks) break;
      if (!ReadsDataFork(track, chunk)) continue;
      ++walked;
      const uint64_t rest = size - chunk.offset;
      bytes.resize(static_cast<std::size_t>(
          std::min({chunk.size.value_or(rest), rest, kMaxCheckedFrameBytes})));
      if (!data.ReadExactAt(chunk.offset, bytes).ok()) {
        walkers.clear();
        break;
      }
      std::erase_if(walkers, [&](const std::unique_ptr<movie::Walker>& walker) {
        const auto facts = walker->TryFrame(bytes, /*afterFrame=*/true);
        if (facts) walker->Accept(*facts);
        return !facts;
      });
    }
    if (walked == 0) continue;
    checked = true;
    if (walkers.empty()) return {Verdict::kDoNotParse, video->codec};
  }
  return {checked ? Verdict::kParse : Verdict::kUnchecked, 0};
}

// Whether the file at path holds exactly the bytes of the slices.
bool HoldsSameBytes(const std::string& path, const Slices& slices) {
  auto file = File::Open(path, File::Mode::kRead);
  auto other = slices.Open();
  if (!file || !other) return false;
  auto size = file->Size();
  if (!size || *size != slices.size() || *size > movie::kMaxMetadataSize) return false;
  std::vector<uint8_t> mine(static_cast<std::size_t>(*size)), theirs(mine.size());
  return file->ReadExactAt(0, mine).ok() && other->ReadExactAt(0, theirs).ok() && mine == theirs;
}

// What a file that holds no movie is, where its first bytes tell ("an MFS volume: ...").
std::string WhatItIs(SlicesInput& data) {
  uint8_t head[8] = {};
  const auto at = [&](uint64_t offset, std::size_t n) {
    return data.size() >= offset + n && data.ReadAt(offset, std::span(head, n)).ok();
  };
  if (at(1024, 2) && head[0] == 0xD2 && head[1] == 0xD7)
    return "an MFS volume: only HFS and HFS+ volumes are read";
  if (at(0x8001, 5) && std::memcmp(head, "CD001", 5) == 0)
    return "an ISO 9660 disc without a Macintosh volume on it";
  if (at(0x404, 1) && (head[0] >> 4) == 0xF && at(0x400, 4) && head[0] == 0 && head[1] == 0)
    return "a ProDOS volume: only HFS and HFS+ volumes are read";
  if (at(0, 4) && std::memcmp(head, "PK\3\4", 4) == 0) return "a zip archive";
  if (at(0, 8) && (std::memcmp(head, "StuffIt!", 8) == 0 || std::memcmp(head, "StuffIt?", 8) == 0))
    return "a StuffIt X archive, which is not unpacked here (unar opens some: run `unar -forks "
           "hidden` on it, then kestrune on the folder it unpacks)";
  if (at(0, 4) && std::memcmp(head, "SIT!", 4) == 0) return "a StuffIt archive";
  if (at(0, 7) && std::memcmp(head, "StuffIt", 7) == 0) return "a StuffIt archive";
  return "";
}

class Recogniser {
 public:
  Recogniser(std::string input, const Options& options)
      : input_(std::move(input)), options_(options) {}

  Result<Recognised> Run(MacFile file, int depth) { return Classify(std::move(file), depth); }

  Result<Recognised> Run() {
    auto whole = Slices::WholeFile(input_);
    MOVIE_TRY(whole);
    MacFile file;
    file.data = std::move(*whole);
    file.shown = platform::BaseName(input_);
    auto found = Classify(std::move(file), 0);
    MOVIE_TRY(found);
    return found;
  }

 private:
  // The folder outputs and scratch files go in.
  std::string OutputFolder() const {
    return options_.outputFolder.empty() ? platform::DirectoryName(input_) : options_.outputFolder;
  }
  // The folder outputs go in, once it is made.
  std::string OutputsWillGoIn() const {
    return options_.plannedOutputFolder.empty() ? OutputFolder() : options_.plannedOutputFolder;
  }

  // A file being recognised, at its depth of wrapping; its data fork is opened by the first
  // step that reads it.
  struct Candidate {
    MacFile file;
    int depth = 0;
    std::optional<SlicesInput> data;
    std::optional<std::optional<movie::ResourceFork>> fork;  // parsed by the first step that asks
  };
  using Answer = Result<std::optional<Recognised>>;
  using Step = Answer (Recogniser::*)(Candidate&);
  // The order in which shapes are tried (defined below the class): the first step that answers
  // decides what the file is; a file none answers for holds no movie.
  static const Step kShapeOrder[];

  Result<Recognised> Classify(MacFile file, int depth);

  Result<SlicesInput*> Data(Candidate& c) {
    if (!c.data) {
      auto opened = SlicesInput::Open(c.file.data, c.file.shown);
      MOVIE_TRY(opened);
      c.data.emplace(std::move(*opened));
    }
    return &*c.data;
  }

  // The file's resource fork, parsed. On a disk image its bytes are read once: they are held in
  // the file's resource slices (within kMaxHeldForkBytes for the input), so that what reads the
  // fork after recognition (the conversion) reads it from memory, not from the image again. (An
  // image is only read; a wrapper that goes once its movie is written has its fork read again
  // by the conversion and by the check of the output before it goes, so that they see the
  // fork as it is then.)
  const std::optional<movie::ResourceFork>& Fork(Candidate& c) {
    if (!c.fork) {
      std::optional<Slices>& fork = c.file.resource;
      const uint64_t size = fork ? fork->size() : 0;
      if (onImage_ && fork && !fork->held && size != 0 && size <= movie::kMaxMetadataSize &&
          size <= kMaxHeldForkBytes - held_) {
        if (auto held = HeldBytes(*fork)) {
          fork = std::move(*held);
          held_ += size;
        }
      }
      c.fork.emplace(ParseResourceFork(fork, c.file.shown));
    }
    return *c.fork;
  }

  // Gives back the memory a file let go of held (one recognised as nothing).
  void LetGo(const MacFile& file) {
    if (file.resource && file.resource->held) held_ -= std::min(held_, file.resource->size());
  }

  static bool HoldsMovieAtom(SlicesInput& data) {
    auto atom = movie::ReadDataForkMovieAtom(data.file());
    return atom.ok() && atom->has_value();
  }

  // A movie in the resource fork: the file is a movie, whatever its data fork holds.
  Answer MovieInResourceFork(Candidate& c) {
    const std::optional<movie::ResourceFork>& fork = Fork(c);
    if (!fork || !fork->First(kMovieType)) return std::optional<Recognised>();
    // A data fork its movie reads none of (its media lie in other files) is more than this
    // movie: the file it came in stays.
    const bool dataForkLeftOut = DataForkLeftOut(c.file, *fork);
    const std::string shown = c.file.shown;
    Recognised found = Movie(std::move(c.file));
    if (dataForkLeftOut) {
      found.inputGoesAfter = false;
      found.notes.push_back(shown + ": its movie reads none of its data fork, its media lying "
                            "in other files; the file is kept");
    }
    return std::optional<Recognised>(std::move(found));
  }

  // Whether the movie the toolbox makes of the file leaves its data fork out (ForksTheMovieReads).
  // A movie of the resource fork that reads the data fork, or none that parses, leaves nothing
  // out whatever the data fork holds, so its bytes are looked at only for one that reads none
  // of it: recognition reads nothing of a movie's data fork, which the conversion reads once.
  static bool DataForkLeftOut(const MacFile& file, const movie::ResourceFork& fork) {
    const movie::Resource* resource = fork.First(kMovieType);
    auto found = movie::MovieFromResource(fork, *resource, file.shown);
    if (!found) return false;
    auto parsed = movie::ParseMovieAtom(found->atom, file.shown);
    if (!parsed) return false;
    for (const movie::Track& track : parsed->tracks) {
      for (const movie::Chunk& chunk : track.table.chunks)
        if (ReadsDataFork(track, chunk)) return false;
    }
    return ForksTheMovieReads(file).dataForkLeftOut;
  }

  // An NDIF image: its data fork is the disk's chunks, its resource fork the block map.
  Answer NdifWithItsBlockMap(Candidate& c) {
    const std::optional<movie::ResourceFork>& fork = Fork(c);
    if (!fork) return std::optional<Recognised>();
    return Ndif(c.file, *fork, c.depth);
  }

  // On the host disk, an NDIF image's resource fork lies in one of the places beside it (one
  // behind a link is not read: the data fork is then recognised as if it had none).
  Answer NdifBesideItsBlockMap(Candidate& c) {
    if (c.depth != 0) return std::optional<Recognised>();
    auto beside = shapes::FindResourceFork(input_, shapes::FileLookup(), kBlockMapType);
    if (!beside) return std::optional<Recognised>();
    return Ndif(c.file, beside->fork, c.depth);
  }

  // Bytes wrapped once more (MacBinary, BinHex, AppleSingle).
  Answer Wrapped(Candidate& c) {
    auto data = Data(c);
    MOVIE_TRY(data);
    return Unwrap(c.file, **data, c.depth);
  }

  // An archive (StuffIt, Compact Pro, zip, 7z, RAR, tar, gzip, ...): unpacked by unar at once
  // where there is one, its files recognised again; else the input's own is left for the
  // conversion to refuse, and one inside an image or an archive is not opened.
  Answer ArchiveForUnar(Candidate& c) {
    auto data = Data(c);
    MOVIE_TRY(data);
    auto archive = ArchiveFormatOf(**data, c.file.info.type, c.file.info.creator);
    MOVIE_TRY(archive);
    if (!*archive) return std::optional<Recognised>();
    const bool inside = !enclosingFolder_.empty();
    const std::string what = ArchiveFormatName(**archive);
    if (!UnarOpens(**archive)) {
      if (!inside) return std::optional<Recognised>();
      return std::optional<Recognised>(NotOpenable(std::move(c.file), what + ", which is not opened"));
    }
    if (options_.unar.empty()) {
      if (inside) {
        Recognised closed = NotOpenable(
            std::move(c.file), what + ", " + (options_.withoutUnar.empty()
                                                  ? "which unar unpacks, and unar is not on the PATH"
                                                  : options_.withoutUnar));
        closed.forWantOfUnar = true;
        return std::optional<Recognised>(std::move(closed));
      }
      return std::optional<Recognised>(Archive(c.file, **archive, c.depth));
    }
    MacFile file = c.file;
    auto found = Unpack(std::move(c.file), **archive, c.depth);
    if (!found && inside) {
      // Its reason names it already.
      Recognised nothing = NotOpenable(std::move(file), "");
      nothing.reason = found.error().reason;
      return std::optional<Recognised>(std::move(nothing));
    }
    MOVIE_TRY(found);
    return std::optional<Recognised>(std::move(*found));
  }

  // A container inside another that is not opened, with why ("Extras/Setup.sitx is a StuffIt X
  // archive, which is not opened").
  static Recognised NotOpenable(MacFile file, const std::string& what) {
    Recognised found;
    found.notOpenable = true;
    found.reason = file.shown + " is " + what;
    found.file = std::move(file);
    return found;
  }

  // A disk image.
  Answer Image(Candidate& c) {
    auto data = Data(c);
    MOVIE_TRY(data);
    return Volume(c.file, **data, c.depth, c.depth == 0 || c.file.hostFile);
  }

  // The input itself, on the host disk: its answer is final.
  Answer HostFile(Candidate& c) {
    if (c.depth != 0) return std::optional<Recognised>();
    auto data = Data(c);
    MOVIE_TRY(data);
    auto found = OnHostDisk(std::move(c.file), **data, HoldsMovieAtom(**data));
    MOVIE_TRY(found);
    return std::optional<Recognised>(std::move(*found));
  }

  // A file inside a wrapper or an image with a movie atom in its data fork, or of the type of
  // a movie file whose resource fork cannot be read (converting it says why). One of that type
  // with no movie in either fork is an orphan (below).
  Answer MovieInDataFork(Candidate& c) {
    auto data = Data(c);
    MOVIE_TRY(data);
    if (HoldsMovieAtom(**data) || (c.file.info.type == kMovieFileType && !LostItsMovie(c)))
      return std::optional<Recognised>(Movie(std::move(c.file)));
    return std::optional<Recognised>();
  }

  // A file of a disk image, or of a wrapper that bent no rule on the way (MacBinary on the host,
  // say), of a movie's type with media in its data fork and no movie in either fork: no resource
  // fork (or an empty one), or one that reads and holds no movie. (A wrapper's file cut short
  // says so as a movie's conversion.)
  bool LostItsMovie(Candidate& c) {
    const bool placed = onImage_ || (c.depth > 0 && c.file.notes.empty());
    if (!placed || c.file.info.type != kMovieFileType || c.file.data.size() == 0) return false;
    const bool noFork = !c.file.resource || c.file.resource->size() == 0;
    return noFork || Fork(c).has_value();
  }

  static Recognised Movie(MacFile file) {
    Recognised found;
    found.kind = Recognised::Kind::kWrapped;
    found.inputGoesAfter = true;
    found.notes = file.notes;
    found.file = std::move(file);
    return found;
  }

  // The input itself, on the host disk: a data fork with its resource fork in one of the places
  // beside it, or a movie of its own; else nothing, with the places looked in.
  Result<Recognised> OnHostDisk(MacFile file, SlicesInput& data, bool movieInDataFork) {
    Recognised found;
    auto fork = shapes::FindResourceFork(input_, shapes::FileLookup());
    if (fork) found.fork = std::move(*fork);
    // A place that must not be taken (a sidecar behind a link) stops the conversion, with why.
    if (!fork && fork.error().code != fnfErr) return fork.error();
    if (found.fork || movieInDataFork) {
      found.kind = Recognised::Kind::kTwoFiles;
      found.file = std::move(file);
      return found;
    }
    // A file in a resource fork's place that holds no movie (or cannot be read) makes none of
    // the data fork either: nothing is moved aside for it, and the reason says what was there.
    const std::string what = WhatItIs(data);
    found.orphan = StartsWithMedia(data);
    if (!what.empty()) {
      found.reason = "no movie: " + file.shown + " is " + what;
    } else if (auto held = shapes::WhatTheForkPlacesHold(input_, shapes::FileLookup())) {
      found.reason = "no movie: " + *held + " and the data fork holds no movie atom";
    } else {
      found.reason = movie::NoResourceForkBeside(
          file.shown, shapes::DescribeForkPlaces(shapes::ForkPlaces(input_), true));
    }
    found.file = std::move(file);
    return found;
  }

  // The file read through the wrapper that bids highest on its data fork, and recognised again;
  // nothing when no wrapper bids, or when a bid only plausible loses to a checked reading of
  // the bytes as a plain data fork.
  Result<std::optional<Recognised>> Unwrap(const MacFile& outer, SlicesInput& data, int depth) {
    auto bid = shapes::RecogniseShape(data);
    MOVIE_TRY(bid);
    if (!*bid) return std::optional<Recognised>();
    const shapes::InputShape* shape = (*bid)->shape;
    const bool macBinary = shape == &shapes::kMacBinaryShape;
    const bool plausible = (*bid)->bid == shapes::Bid::kPlausible;
    // A resource fork beside the bytes whose movie does not read them, passed over.
    std::optional<PassedOver> passedOver;
    if (macBinary && plausible) {
      auto plain = PlainReadingHoldsMovie(outer, data, depth, passedOver);
      MOVIE_TRY(plain);
      if (*plain) return std::optional<Recognised>();
    }
    if (shape == &shapes::kAppleSingleShape) {
      auto table = shapes::ReadAppleTable(data);
      // An AppleDouble file alone holds another file's resource fork: not a file of its own.
      if (table.ok() && table->isDouble()) return std::optional<Recognised>();
    }

    const bool binHex = shape == &shapes::kBinHexShape;
    // What recognising the file read in place gives out, taken back if it is read again.
    std::optional<std::tuple<std::map<std::string, FolderNames>, uint64_t, uint64_t>> before;
    if (binHex) before.emplace(names_, decoded_, held_);
    auto inner = Read(outer, data, *shape, /*intoScratch=*/false);
    MOVIE_TRY(inner);
    auto found = Classify(std::move(*inner), depth + 1);
    MOVIE_TRY(found);
    // A BinHex file that holds a disk image or an archive is decoded into a scratch file of
    // ours, once, and recognised again from there: an image's files are read from it as from
    // any image, and unar unpacks a file. A movie alone is decoded again from the input,
    // straight into the output.
    // An archive unpacked is not: its bytes were copied out of the reading in place.
    if (binHex && found->kind == Recognised::Kind::kVolume && found->archive.empty()) {
      std::tie(names_, decoded_, held_) = std::move(*before);
      // What the first reading holds (archives unpacked on the image) goes before it is read
      // again, as the second reading's private folders take the same names.
      *found = Recognised{};
      inner = Read(outer, data, *shape, /*intoScratch=*/true);
      MOVIE_TRY(inner);
      found = Classify(std::move(*inner), depth + 1);
      MOVIE_TRY(found);
    }
    if (found->kind == Recognised::Kind::kNothing && macBinary) {
      // A MacBinary reading that holds nothing gives way to the plain bytes: always where the
      // bid was only plausible, else where they hold a movie.
      if (plausible) return std::optional<Recognised>();
      auto plain = PlainReadingHoldsMovie(outer, data, depth, passedOver);
      MOVIE_TRY(plain);
      if (*plain) return std::optional<Recognised>();
    }
    // Only a MacBinary file is nothing but the file it holds; an archive is an original.
    if (!macBinary) found->inputGoesAfter = false;
    if (passedOver && found->kind == Recognised::Kind::kWrapped) {
      // The fork stays as it was. One that is this file's own, as an unpack of it leaves it
      // beside it, is told as such.
      const bool own = passedOver->found.holder == shapes::FoundFork::Holder::kRawFork &&
                       found->file.resource &&
                       HoldsSameBytes(passedOver->found.path, *found->file.resource);
      const shapes::ForkPlace& place = passedOver->found.place;
      const std::string shown = place.kind == shapes::ForkPlaceKind::kAttribute
                                    ? place.shown
                                    : platform::BaseName(passedOver->found.path);
      found->notes.push_back(
          outer.shown + ": read as MacBinary, not as the data fork of the movie in " + shown +
          " (" + passedOver->why + "); " + shown +
          (own ? " holds this file's own resource fork, as an unpack of it leaves it: it is "
                 "kept, and may be deleted once the movie plays"
               : " is kept"));
    }
    return std::optional<Recognised>(std::move(*found));
  }

  // A resource fork beside the input that the plain reading would take, and why it does not
  // make the movie of the input's bytes.
  struct PassedOver {
    shapes::FoundFork found;
    std::string why;
  };

  // Whether the bytes read as a plain data fork make a movie, against their reading as MacBinary:
  // a complete movie atom whose chunks lie inside them, or on the host disk the movie of a
  // resource fork in a place beside them that reads them as its data fork (WhyNotItsDataFork).
  // A fork beside them whose movie does not goes to passedOver, with why.
  Result<bool> PlainReadingHoldsMovie(const MacFile& file, SlicesInput& data, int depth,
                                      std::optional<PassedOver>& passedOver) {
    auto complete = HoldsCompleteMovie(file.data);
    MOVIE_TRY(complete);
    if (*complete || depth != 0) return complete;
    auto beside = shapes::FindResourceFork(input_, shapes::FileLookup());
    if (!beside) return false;
    auto why = WhyNotItsDataFork(beside->fork, file, data);
    MOVIE_TRY(why);
    if (!*why) return true;
    passedOver = PassedOver{std::move(*beside), std::move(**why)};
    return false;
  }

  // Why the movie of a resource fork does not read the bytes of a MacBinary file as its data
  // fork; nothing when it may. It does where its chunks lie inside them and its first video
  // frames are frames of their codec there; where no frame can be checked (another codec, no
  // video), where the MacBinary header's parts do not account for the bytes' length.
  static Result<std::optional<std::string>> WhyNotItsDataFork(const movie::ResourceFork& fork,
                                                              const MacFile& file,
                                                              SlicesInput& data) {
    const movie::Resource* resource = fork.First(kMovieType);
    if (!resource) return std::optional<std::string>("it holds no movie");
    auto found = movie::MovieFromResource(fork, *resource, file.shown);
    auto parsed = found ? movie::ParseMovieAtom(found->atom, file.shown)
                        : Result<movie::ParsedMovie>(found.error());
    if (!parsed) return std::optional<std::string>("its movie cannot be read");
    const uint64_t size = data.size();
    if (!ChunksLieInside(*parsed, size))
      return std::optional<std::string>("its chunks do not all lie in " + file.shown);
    const FirstFrames frames = CheckFirstFrames(*parsed, data.file(), size);
    switch (frames.verdict) {
      case FirstFrames::Verdict::kParse: return std::optional<std::string>();
      case FirstFrames::Verdict::kDoNotParse:
        return std::optional<std::string>("its first frames are not '" +
                                          movie::FourCCText(frames.codec) + "' frames there");
      case FirstFrames::Verdict::kUnchecked: break;
    }
    auto fills = shapes::MacBinaryPartsFillInput(data);
    MOVIE_TRY(fills);
    if (!*fills) return std::optional<std::string>();
    return std::optional<std::string>(
        "its frames cannot be checked, and the MacBinary header's forks account for every byte");
  }

  // The Macintosh file a wrapper yields from the outer file's data fork. A BinHex file's forks
  // are decoded into a scratch file when told (intoScratch), else read in place: its resource
  // fork held, its data fork decoded again from the input whenever it is read.
  Result<MacFile> Read(const MacFile& outer, SlicesInput& data, const shapes::InputShape& shape,
                       bool intoScratch) {
    const uint64_t cap = std::min<uint64_t>(kMaxDecodedPerInput - decoded_,
                                            std::max<uint64_t>(data.size(), 1) * kMaxExpansion);
    if (&shape == &shapes::kBinHexShape && !intoScratch) return ReadInPlace(outer, shape, cap);
    std::shared_ptr<Scratch> scratch;
    std::optional<File> scratchFile;
    std::optional<ScratchSink> sink;
    class NoSink final : public shapes::ForkSink {
     public:
      Status WriteData(std::span<const uint8_t>) override { return Unexpected(); }
      Status WriteResource(std::span<const uint8_t>) override { return Unexpected(); }

     private:
      static Status Unexpected() { return Fail(paramErr, "a wrapper that yields ranges wrote bytes"); }
    } noSink;
    shapes::ForkSink* target = &noSink;
    if (&shape == &shapes::kBinHexShape) {
      const std::string base = platform::TemporaryNameBeside(
          platform::JoinPath(OutputFolder(), platform::BaseName(input_)), kScratchSuffix);
      auto created = File::CreateNumbered(base);
      MOVIE_TRY(created);
      scratch = std::make_shared<Scratch>(created->path());
      scratchFile.emplace(std::move(*created));
      sink.emplace(*scratchFile, cap, outer.shown);
      target = &*sink;
    }
    auto forks = shape.read(data, *target);
    MOVIE_TRY(forks);

    MacFile inner = Inner(outer, shape, *forks);
    if (forks->kind == shapes::Forks::Kind::kDecoded) {
      MOVIE_TRY(scratchFile->Close());
      decoded_ += sink->data() + sink->resource();
      inner.data = Slices{scratch->path(), {{0, sink->data()}}, nullptr};
      inner.resource = Slices{scratch->path(), {{sink->data(), sink->resource()}}, nullptr};
      inner.scratch.push_back(scratch);
    } else {
      inner.data = outer.data.Sub({{forks->data.offset, forks->data.length}});
      inner.resource = outer.data.Sub({{forks->resource.offset, forks->resource.length}});
    }
    return inner;
  }

  // The file a wrapper yields, its forks still to be placed.
  MacFile Inner(const MacFile& outer, const shapes::InputShape& shape,
                const shapes::Forks& forks) const {
    MacFile inner;
    inner.info.name = movie::MacTextToUtf8(forks.info.name,
                                           options_.encoding.value_or(movie::MacEncoding::kRoman));
    inner.info.type = forks.info.type;
    inner.info.creator = forks.info.creator;
    inner.info.finderFlags = forks.info.finderFlags;
    inner.info.created = forks.info.created;
    inner.info.modified = forks.info.modified;
    inner.shown = outer.shown;
    inner.wrappers = outer.wrappers.empty() ? shape.name : outer.wrappers + ", " + shape.name;
    inner.notes = outer.notes;
    for (const std::string& note : forks.notes)
      inner.notes.push_back(outer.shown + ": " + shape.name + " with " + note);
    inner.scratch = outer.scratch;
    return inner;
  }

  // A BinHex file read in place: its own reading of the outer file's data fork keeps the resource
  // fork, and decodes the data fork again as it is read.
  Result<MacFile> ReadInPlace(const MacFile& outer, const shapes::InputShape& shape,
                              uint64_t cap) {
    auto own = SlicesInput::Open(outer.data, outer.shown);
    MOVIE_TRY(own);
    auto read = shapes::ReadBinHexInPlace(std::make_unique<SlicesInput>(std::move(*own)));
    MOVIE_TRY(read);
    const uint64_t dataLength = read->forks.data.length;
    const uint64_t resourceLength = read->forks.resource.length;
    if (dataLength + resourceLength > cap) return DecodesPastCap(outer.shown, cap);
    decoded_ += dataLength + resourceLength;
    MacFile inner = Inner(outer, shape, read->forks);
    const std::string& path = outer.data.path;
    inner.data = Slices{path, {{0, dataLength}},
                        std::make_shared<const File>(File::FromSource(read->data, path))};
    inner.resource = Slices{path, {{0, resourceLength}},
                            std::make_shared<const File>(File::FromBytes(
                                std::move(read->resource), path)),
                            /*held=*/true};
    return inner;
  }

  // The file as an NDIF image, when its resource fork holds a block map: the disk its chunks
  // make, read as a volume as it is decoded. A block map that cannot be read refuses the file.
  Result<std::optional<Recognised>> Ndif(const MacFile& file, const movie::ResourceFork& fork,
                                         int depth) {
    const movie::Resource* map = fork.First(kBlockMapType);
    if (map == nullptr) return std::optional<Recognised>();
    auto blockMap = fork.Data(*map);
    MOVIE_TRY(blockMap);
    auto dataFork = file.data.Open();
    MOVIE_TRY(dataFork);
    auto disk = hfs::OpenNdif(std::move(*dataFork), *blockMap, file.shown);
    MOVIE_TRY(disk);
    auto held = std::make_shared<File>(std::move(*disk));
    auto size = held->Size();
    MOVIE_TRY(size);
    MacFile image = file;
    image.data = Slices{file.data.path, {{0, *size}}, held};
    image.resource.reset();
    auto data = SlicesInput::Open(image.data, image.shown);
    MOVIE_TRY(data);
    auto volume = Volume(image, *data, depth, /*wholeHostFile=*/false);
    MOVIE_TRY(volume);
    if (!*volume)
      return Fail(hfs::noMacDskErr, file.shown + ": an NDIF image whose disk holds no HFS or "
                                                 "HFS+ volume");
    return volume;
  }

  // The folder beside the input a volume's or an archive's outputs go in, named after it (its
  // Macintosh name where a wrapper kept one: "Clips" for Clips.img in Clips.img.bin).
  std::string FolderFor(const MacFile& file) const {
    return ImageFolderName(file.info.name.empty() ? file.shown : file.info.name);
  }

  // An archive for unar: what it is and where its movies would go; nothing is unpacked yet.
  Recognised Archive(const MacFile& file, ArchiveFormat format, int depth) const {
    Recognised found;
    found.kind = Recognised::Kind::kArchive;
    found.archive = ArchiveFormatName(format);
    found.archiveDepth = depth;
    found.notes = file.notes;
    found.volumeFolder = FolderFor(file);
    found.volumeBase = platform::JoinPath(OutputsWillGoIn(), found.volumeFolder);
    found.reason = file.shown + " is " + found.archive;
    found.file = file;
    return found;
  }

  // The file as a disk image: every movie on it, each file recognised again. A whole file of
  // the host may be a container of the disk (a raw CD rip, a UDIF image).
  Result<std::optional<Recognised>> Volume(const MacFile& file, SlicesInput& data, int depth,
                                           bool wholeHostFile) {
    auto image = DiskImage::Open(file.data, data.file(), wholeHostFile, options_.encoding);
    MOVIE_TRY(image);
    if (!*image) return std::optional<Recognised>();
    Recognised found;
    found.kind = Recognised::Kind::kVolume;
    found.notes = file.notes;
    if ((*image)->ReadAsRoman())
      found.notes.push_back(file.shown + ": names beyond ASCII are read as Mac Roman, as the "
                            "Finder recorded no script for them; if they are in another, run "
                            "again with --encoding NAME (" + movie::MacEncodingNames() + ")");
    found.volumeFolder = FolderFor(file);
    // An image stored on another's volume: its folder is one of the folders there, spelled as
    // the first of its name and numbered around as they are.
    const std::string base =
        enclosingFolder_.empty()
            ? platform::JoinPath(OutputsWillGoIn(), found.volumeFolder)
            : platform::JoinPath(enclosingFolder_,
                                 names_[enclosingFolder_].Folder(found.volumeFolder));
    found.volumeBase = base;
    // The files are recognised in the read plan's order and taken in catalogue order; of a file
    // that holds nothing nothing is kept.
    std::vector<VolumeEntry> entries = (*image)->Files(base, names_);
    std::vector<std::unique_ptr<Result<Recognised>>> recognised(entries.size());
    for (const std::size_t i : ReadPlan(entries)) {
      const VolumeEntry& entry = entries[i];
      MacFile inner;
      inner.info.name = entry.name;
      inner.info.type = entry.type;
      inner.info.creator = entry.creator;
      inner.info.created = entry.created;
      inner.info.modified = entry.modified;
      inner.data = entry.data;
      if (entry.resource.size() != 0) inner.resource = entry.resource;
      inner.shown = file.shown + ": " + entry.volumePath;
      inner.wrappers = file.wrappers;
      inner.scratch = file.scratch;
      // A disk image stored on the volume writes its movies in a folder of its own there.
      const std::string enclosing = std::exchange(enclosingFolder_, entry.hostFolder);
      const bool onImage = std::exchange(onImage_, true);
      auto what = Classify(std::move(inner), depth + 1);
      enclosingFolder_ = enclosing;
      onImage_ = onImage;
      if (what && what->kind == Recognised::Kind::kNothing && !what->orphan &&
          !what->notOpenable) {
        LetGo(what->file);
        continue;
      }
      recognised[i] = std::make_unique<Result<Recognised>>(std::move(what));
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (!recognised[i]) continue;
      const VolumeEntry& entry = entries[i];
      Result<Recognised>& what = *recognised[i];
      if (!what) {
        Unread(found, entry.volumePath, what.error());
        continue;
      }
      if (what->kind == Recognised::Kind::kVolume) {
        TakeVolume(found, std::move(*what), entry.volumePath);
        continue;
      }
      if (what->notOpenable) {
        found.notOpened.push_back({entry.volumePath, what->reason, what->forWantOfUnar});
        continue;
      }
      const bool movie = what->kind == Recognised::Kind::kWrapped;
      if (movie || (what->kind == Recognised::Kind::kNothing && what->orphan)) {
        ImageMovie entryMovie;
        entryMovie.file = std::move(what->file);
        entryMovie.volumePath = entry.volumePath;
        entryMovie.outputFolder = entry.hostFolder;
        entryMovie.name = entry.name;
        entryMovie.neighbours = (*image)->Neighbours(entry);
        if (movie) found.notes.insert(found.notes.end(), what->notes.begin(), what->notes.end());
        (movie ? found.movies : found.orphans).push_back(std::move(entryMovie));
      }
    }
    for (DamagedFile& damaged : (*image)->Damaged()) found.damaged.push_back(std::move(damaged));
    AssignOutputNames(found.movies, found.orphans, names_);
    auto finished = Finish(std::move(found), file, "a disk image");
    MOVIE_TRY(finished);
    return std::optional<Recognised>(std::move(*finished));
  }

  // A container of the input's own, not one inside another, once read: its folder is one of its
  // own. One with no movie at all (no orphan, nothing damaged) is nothing: refused when typed,
  // left alone when a walk found it; the containers in it not opened are named in its reason.
  Result<Recognised> Finish(Recognised found, const MacFile& file, const std::string& what) {
    if (!enclosingFolder_.empty()) return found;
    const bool mayHoldMovies =
        std::any_of(found.notOpened.begin(), found.notOpened.end(),
                    [](const NotOpened& closed) { return closed.forWantOfUnar; });
    if (found.movies.empty() && found.orphans.empty() && found.damaged.empty() &&
        !mayHoldMovies) {
      Recognised nothing;
      nothing.notes = std::move(found.notes);
      nothing.reason = "no movie: " + file.shown + " is " + what + " holding no movie";
      for (const NotOpened& closed : found.notOpened)
        nothing.reason += "; " + closed.reason;
      nothing.leftAlone = options_.foundByWalk;
      nothing.file = file;
      return nothing;
    }
    MOVIE_TRY(TakeOwnFolder(found, options_));
    return found;
  }

  // The private folder an archive is unpacked in: beside the outputs (or where the options put
  // them), named after the input and, in its digits, after where it lies and where in the input
  // the archive lies, so that no two share one.
  std::string PrivateFolderFor(const MacFile& file, int depth) const {
    const std::string root =
        options_.unpackFolder.empty() ? OutputFolder() : options_.unpackFolder;
    const std::optional<std::string> canonical = platform::CurrentDisk().CanonicalPath(input_);
    std::string key = canonical ? *canonical : platform::AbsolutePath(input_);
    if (depth > 0) key += "\n" + file.shown;
    return platform::TemporaryNameBeside(platform::JoinPath(root, platform::BaseName(input_)),
                                         kUnpackedSuffix, key);
  }

  // The archive unpacked by unar into its private folder, every file in it recognised again one
  // level deeper, as a disk image's files are: a movie, a wrapped one, a movie beside its
  // companion (clip.mov and clip.qtr), a disk image (a .cue and its data file among them), an
  // archive again. Its movies go below its folder: beside the outputs for the input's own, in
  // the folder of the image or archive it lies in for one inside another.
  Result<Recognised> Unpack(MacFile file, ArchiveFormat format, int depth) {
    const bool inside = !enclosingFolder_.empty();
    Recognised found = Archive(file, format, depth);
    found.kind = Recognised::Kind::kVolume;
    found.reason.clear();
    found.file = MacFile{};
    if (inside)
      found.volumeBase = platform::JoinPath(enclosingFolder_,
                                            names_[enclosingFolder_].Folder(found.volumeFolder));
    UnpackRequest request;
    request.unar = options_.unar;
    const std::optional<std::string> lsar = FindLsar(options_.unar);
    if (!lsar)
      return Fail(fnfErr, file.shown + " is " + found.archive + ", which is listed by lsar before "
                          "unar unpacks it, and lsar is neither beside " + options_.unar +
                          " nor on the PATH");
    request.lsar = *lsar;
    request.archive = &file;
    request.format = format;
    request.privateFolder = PrivateFolderFor(file, depth);
    request.encoding = options_.encoding;
    request.mostBytes = kMaxDecodedPerInput - std::min(decoded_, kMaxDecodedPerInput);
    request.leaveOthersAlone = options_.foundByWalk && !inside;
    std::shared_ptr<Scratch> folder;
    std::optional<std::string> leftAlone;
    auto unpacked = UnpackArchive(request, &folder, &leftAlone);
    MOVIE_TRY(unpacked);
    found.unpacked = folder;
    found.notes.insert(found.notes.end(), unpacked->notes.begin(), unpacked->notes.end());
    if (leftAlone) {
      Recognised nothing;
      nothing.notes = std::move(found.notes);
      nothing.reason = "no movie: " + *leftAlone;
      nothing.leftAlone = true;
      nothing.file = std::move(file);
      return nothing;
    }
    std::vector<ArchiveFile>& files = unpacked->files;
    // A raw CD track is read through the .cue beside it, not again on its own.
    std::map<std::string, bool> holdsCue;
    std::vector<bool> rawTrack(files.size(), false);
    for (std::size_t i = 0; i < files.size(); ++i) {
      uint8_t head[kCueProbe] = {};
      auto opened = files[i].file.data.path.empty() ? Result<File>(Fail(ioErr, ""))
                                                    : files[i].file.data.Open();
      const std::size_t n = static_cast<std::size_t>(
          std::min<uint64_t>(sizeof head, files[i].file.data.size()));
      if (!opened || !opened->ReadExactAt(0, std::span(head, n)).ok()) continue;
      decoded_ += files[i].file.data.size();
      if (hfs::LooksLikeCue(std::span(head, n))) holdsCue[files[i].folder] = true;
      rawTrack[i] = hfs::HasSectorSync(std::span(head, n));
    }
    // Each file's output folder: its folders below the archive's, each spelled as first given.
    const auto hostFolderOf = [&](const std::string& below) {
      std::string host = found.volumeBase;
      for (std::size_t at = 0; at < below.size();) {
        const std::size_t slash = std::min(below.find('/', at), below.size());
        host = platform::JoinPath(host, names_[host].Folder(platform::ToHostName(
                                            HostSafeName(below.substr(at, slash - at)))));
        at = slash + 1;
      }
      return host;
    };
    // A file compressed alone (Game.toast.gz, clips.tar.gz) is looked through: the container it
    // holds is the input's, named after itself, in the place of the compressed file.
    const bool alone = format == ArchiveFormat::kGzip || format == ArchiveFormat::kBzip2 ||
                       format == ArchiveFormat::kXz;
    if (alone && files.size() == 1 && !files[0].file.data.path.empty()) {
      MacFile inner = files[0].file;
      inner.notes.insert(inner.notes.end(), found.notes.begin(), found.notes.end());
      auto what = Classify(std::move(inner), depth + 1);
      MOVIE_TRY(what);
      if (what->kind == Recognised::Kind::kVolume ||
          (what->kind == Recognised::Kind::kNothing && !what->orphan)) {
        if (what->kind == Recognised::Kind::kNothing && !what->notOpenable) {
          what->reason = "no movie: " + file.shown + " is " + found.archive + " holding no movie";
          what->leftAlone = what->leftAlone || (options_.foundByWalk && enclosingFolder_.empty());
        }
        return std::move(*what);
      }
    }
    std::map<std::string, std::vector<std::pair<std::string, Slices>>> neighbours;
    for (const ArchiveFile& entry : files)
      if (!entry.file.data.path.empty())
        neighbours[entry.folder].emplace_back(entry.name, entry.file.data);
    for (std::size_t i = 0; i < files.size(); ++i) {
      ArchiveFile& entry = files[i];
      if (entry.file.data.path.empty()) {
        found.damaged.push_back({entry.below, entry.file.notes.empty() ? std::string("unreadable")
                                                                       : entry.file.notes.back()});
        continue;
      }
      if (rawTrack[i] && holdsCue[entry.folder]) continue;
      // A resource fork in a companion beside it (clip.qtr beside clip.mov), as on the host disk.
      if (!entry.file.resource) {
        auto beside = shapes::FindResourceFork(entry.file.data.path, shapes::FileLookup());
        if (beside && beside->holder == shapes::FoundFork::Holder::kRawFork) {
          if (auto fork = Slices::WholeFile(beside->path)) entry.file.resource = std::move(*fork);
        }
      }
      const std::string host = hostFolderOf(entry.folder);
      const std::string enclosing = std::exchange(enclosingFolder_, host);
      const bool onImage = std::exchange(onImage_, false);
      auto what = Classify(std::move(entry.file), depth + 1);
      enclosingFolder_ = enclosing;
      onImage_ = onImage;
      if (!what) {
        Unread(found, entry.below, what.error());
        continue;
      }
      switch (what->kind) {
        case Recognised::Kind::kVolume:
          TakeVolume(found, std::move(*what), entry.below);
          continue;
        case Recognised::Kind::kWrapped: {
          ImageMovie movie;
          movie.file = std::move(what->file);
          movie.volumePath = entry.below;
          movie.outputFolder = host;
          movie.name = entry.name;
          for (const auto& [name, slices] : neighbours[entry.folder])
            if (name != entry.name) movie.neighbours.emplace_back(name, slices);
          found.notes.insert(found.notes.end(), what->notes.begin(), what->notes.end());
          found.movies.push_back(std::move(movie));
          continue;
        }
        case Recognised::Kind::kNothing:
          if (what->notOpenable)
            found.notOpened.push_back({entry.below, what->reason, what->forWantOfUnar});
          continue;
        case Recognised::Kind::kArchive:
        case Recognised::Kind::kTwoFiles:
          continue;
      }
    }
    AssignOutputNames(found.movies, found.orphans, names_);
    const std::string what = found.archive;
    return Finish(std::move(found), file, what);
  }

  // A file of a container that could not be read: a kind that is not opened (an image of LZFSE
  // chunks, an encrypted one), or damaged.
  static void Unread(Recognised& found, const std::string& where, const Error& error) {
    if (error.code == hfs::notOpenedErr) {
      found.notOpened.push_back({where, error.reason});
    } else {
      found.damaged.push_back({where, error.reason});
    }
  }

  // The movies, orphans, damaged files and notes of a disk image found on another's volume, at
  // volumePath there, as the outer image's.
  static void TakeVolume(Recognised& outer, Recognised inner, const std::string& volumePath) {
    for (ImageMovie& movie : inner.movies) {
      movie.volumePath = volumePath + ": " + movie.volumePath;
      outer.movies.push_back(std::move(movie));
    }
    for (ImageMovie& orphan : inner.orphans) {
      orphan.volumePath = volumePath + ": " + orphan.volumePath;
      outer.orphans.push_back(std::move(orphan));
    }
    for (DamagedFile& damaged : inner.damaged) {
      damaged.volumePath = volumePath + ": " + damaged.volumePath;
      outer.damaged.push_back(std::move(damaged));
    }
    for (NotOpened& closed : inner.notOpened) {
      closed.volumePath = volumePath + ": " + closed.volumePath;
      outer.notOpened.push_back(std::move(closed));
    }
    // Its private folder goes with the last of its movies (each holds it), or now.
    outer.notes.insert(outer.notes.end(), inner.notes.begin(), inner.notes.end());
  }

  std::string input_;
  Options options_;
  // Where the disk image being read lies on another's volume: the folder its movies' folder goes
  // in; "" for an image of the input's own, whose folder goes beside the input.
  std::string enclosingFolder_;
  // Whether the file being recognised lies on a disk image.
  bool onImage_ = false;
  // The names given out in each folder the input's outputs go in, by every image read for it
  // (one stored on another's volume too): folders first, then movies.
  std::map<std::string, FolderNames> names_;
  uint64_t decoded_ = 0;
  // The bytes of the resource forks held (Fork).
  uint64_t held_ = 0;
};

const Recogniser::Step Recogniser::kShapeOrder[] = {
    &Recogniser::MovieInResourceFork,    // a movie, whatever the data fork holds
    &Recogniser::NdifWithItsBlockMap,    // an NDIF image, each file on its disk recognised again
    &Recogniser::Wrapped,                // a wrapper's bid, its file recognised again
    &Recogniser::NdifBesideItsBlockMap,  // an NDIF image whose block map lies beside it
    &Recogniser::ArchiveForUnar,         // an archive, unpacked by unar when it is converted
    &Recogniser::Image,                  // a disk image, each file on it recognised again
    &Recogniser::HostFile,               // the input on the host disk: two files, a movie, or none
    &Recogniser::MovieInDataFork,        // a file of a wrapper or image: a flat movie
};

Result<Recognised> Recogniser::Classify(MacFile file, int depth) {
  if (depth > kMaxDepth)
    return Fail(paramErr, file.shown + ": nested more than " + std::to_string(kMaxDepth) +
                              " levels deep in containers, which this tool does not open");
  Candidate candidate{std::move(file), depth, std::nullopt, std::nullopt};
  for (const Step step : kShapeOrder) {
    auto answer = (this->*step)(candidate);
    MOVIE_TRY(answer);
    if (*answer) return std::move(**answer);
  }
  auto data = Data(candidate);
  MOVIE_TRY(data);
  Recognised nothing;
  nothing.reason = candidate.file.shown + ": no movie in either fork";
  // A file of a movie's type may hold its media bare, from its first byte.
  nothing.orphan = StartsWithMedia(**data) || LostItsMovie(candidate);
  nothing.file = std::move(candidate.file);
  return nothing;
}

}  // namespace

uint64_t Slices::size() const {
  uint64_t total = 0;
  for (const FileRange& r : ranges) total += r.length;
  return total;
}

Result<File> Slices::Open() const {
  return view ? File::OpenRanges(*view, ranges) : File::OpenRanges(path, ranges);
}

Slices Slices::Sub(const std::vector<FileRange>& inner) const {
  Slices out{path, {}, view, held};
  for (const FileRange& want : inner) {
    uint64_t at = 0;  // where the current range starts in this
    uint64_t offset = want.offset, left = want.length;
    for (const FileRange& r : ranges) {
      if (left == 0) break;
      if (offset < at + r.length) {
        const uint64_t within = offset - at;
        const uint64_t take = std::min(left, r.length - within);
        if (!out.ranges.empty() && out.ranges.back().offset + out.ranges.back().length ==
                                       r.offset + within) {
          out.ranges.back().length += take;
        } else {
          out.ranges.push_back({r.offset + within, take});
        }
        offset += take;
        left -= take;
      }
      at += r.length;
    }
  }
  if (out.ranges.empty() && !ranges.empty()) out.ranges.push_back({ranges.front().offset, 0});
  return out;
}

Result<Slices> Slices::WholeFile(const std::string& path) {
  auto file = File::Open(path, File::Mode::kRead);
  MOVIE_TRY(file);
  auto size = file->Size();
  MOVIE_TRY(size);
  return Slices{path, {{0, *size}}, nullptr};
}

Result<Slices> AttributeForkSlices(const movie::shapes::FoundFork& found) {
  auto bytes = shapes::ReadAttributeFork(found, shapes::FileLookup());
  MOVIE_TRY(bytes);
  const uint64_t size = bytes->size();
  auto held = std::make_shared<File>(File::FromBytes(std::move(*bytes), found.place.shown));
  return Slices{found.path, {{0, size}}, std::move(held), /*held=*/true};
}

std::optional<Slices> ForkSlices(const movie::shapes::FoundFork& found) {
  using Holder = movie::shapes::FoundFork::Holder;
  if (found.holder == Holder::kAttribute) {
    auto held = AttributeForkSlices(found);
    return held ? std::optional<Slices>(std::move(*held)) : std::nullopt;
  }
  if (found.holder == Holder::kRawFork) {
    auto whole = Slices::WholeFile(found.path);
    return whole ? std::optional<Slices>(std::move(*whole)) : std::nullopt;
  }
  auto holder = shapes::FileInput::Open(found.path);
  if (!holder) return std::nullopt;
  auto table = shapes::ReadAppleTable(*holder);
  if (!table) return std::nullopt;
  const shapes::AppleEntry* entry = table->Find(movie::kAppleResourceForkEntry);
  if (entry == nullptr) return std::nullopt;
  return Slices{found.path, {{entry->offset, entry->length}}, nullptr};
}

Scratch::~Scratch() {
  if (kind_ == Kind::kFolder) {
    RemoveTree(path_);
  } else {
    (void)platform::CurrentDisk().Remove(path_);
  }
}

Result<Recognised> Recognise(const std::string& path, const Options& options) {
  if (path.empty()) return Fail(paramErr, "an empty name names no file");
  try {
    return Recogniser(path, options).Run();
  } catch (const std::bad_alloc&) {
    return Fail(memFullErr, platform::BaseName(path) + ": " + movie::NotEnoughMemoryToRead("it"));
  }
}

Result<Recognised> RecogniseFile(const std::string& path, MacFile file, int depth,
                                 const Options& options) {
  const std::string shown = file.shown;
  try {
    return Recogniser(path, options).Run(std::move(file), depth);
  } catch (const std::bad_alloc&) {
    return Fail(memFullErr, shown + ": " + movie::NotEnoughMemoryToRead("it"));
  }
}

Result<bool> HoldsCompleteMovie(const Slices& data) {
  auto file = data.Open();
  MOVIE_TRY(file);
  auto atom = movie::ReadDataForkMovieAtom(*file);
  if (!atom || !*atom) return false;
  auto parsed = movie::ParseMovieAtom(**atom, platform::BaseName(data.path));
  if (!parsed) return false;
  return ChunksLieInside(*parsed, data.size());
}

}  // namespace pipeline
