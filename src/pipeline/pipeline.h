// The one input pipeline. An input is opened read-only and recognised by one table, whatever
// route it took: every wrapper (MacBinary, BinHex 4.0, AppleSingle) bids on its bytes, the
// winner yields a Macintosh file (its two forks as ranges of a host file, and its catalogue
// information), and what that file is is decided again by the same table: a disk image (every
// movie on it, each file of it recognised again), an archive (unpacked by unar into a private
// folder of ours, each file in it recognised again), a movie in two forks, a flat movie, a data
// fork whose resource fork lies beside it on the host disk, bytes that are wrapped once more, or
// nothing. Nesting is bounded (kMaxDepth), and so are the bytes decoded on the way.
//
// Recognising writes nothing of the user's and renames nothing. A BinHex file is read in place:
// its resource fork held, its data fork decoded again from it whenever it is read; only one that
// holds a disk image or an archive is decoded into a scratch file of ours beside the output,
// removed again when the recognised input goes.
#ifndef KESTRUNE_PIPELINE_PIPELINE_H
#define KESTRUNE_PIPELINE_PIPELINE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "file.h"
#include "fork_places.h"
#include "reader.h"
#include "mac_text.h"
#include "result.h"

namespace pipeline {

using movie::Error;
using movie::FileRange;
using movie::Result;
using movie::Status;

// Containers within containers: at most this many levels (a BinHex file of a StuffIt archive of
// a CD image holding a StuffIt archive of a MacBinary movie is 5), past which a file is refused.
constexpr int kMaxDepth = 6;
// A wrapper yields at most this many times the bytes it was given (a BinHex file's runs expand;
// a disk image's empty blocks are not counted, as they are never read).
constexpr uint64_t kMaxExpansion = 100;
// All the bytes decoded for one input, together.
constexpr uint64_t kMaxDecodedPerInput = uint64_t{64} << 30;
// The resource forks recognition reads are held for the conversion, which then reads them from
// memory instead of from the input again (a disk image's bytes are read once): this many bytes
// of them for one input, together; past it a fork stays where it lies and is read again.
constexpr uint64_t kMaxHeldForkBytes = uint64_t{8} << 20;

// The file type of a Macintosh movie.
constexpr uint32_t kMovieFileType = movie::FourCC("MooV");

// Scratch files of ours (decoded forks) are named after the input with this added; a run killed
// before it removed them leaves them behind, and they may be deleted.
constexpr const char* kScratchSuffix = ".kestrune-scratch";

// Bytes of a host file: stretches of it, in order; or stretches of a view of it that the
// program holds (the disk a raw CD rip or a compressed image holds), read through that view.
struct Slices {
  std::string path;
  std::vector<FileRange> ranges;
  std::shared_ptr<const movie::File> view = nullptr;
  // The bytes were read once and are held (view holds them all, ranges are of it): reading them
  // again reads nothing of path.
  bool held = false;
  // The bytes as one file, read in place.
  Result<movie::File> Open() const;
  uint64_t size() const;
  // The stretches of this that the given stretches of it are (ranges of ranges, resolved).
  Slices Sub(const std::vector<FileRange>& inner) const;
  static Result<Slices> WholeFile(const std::string& path);
};

// What a wrapper or a volume keeps of a file's catalogue entry.
struct MacInfo {
  std::string name;  // UTF-8 (a wrapper's read in the run's encoding, as a volume's names are)
  uint32_t type = 0, creator = 0;
  uint16_t finderFlags = 0;
  uint32_t created = 0, modified = 0;  // seconds since the start of 1904; 0 for none
};

// A file decoded by us (the forks of a BinHex file that holds a disk image or an archive), or
// the private folder an archive is unpacked in, removed (a folder with all it holds) when the
// last holder lets it go.
class Scratch {
 public:
  enum class Kind { kFile, kFolder };
  explicit Scratch(std::string path, Kind kind = Kind::kFile)
      : path_(std::move(path)), kind_(kind) {}
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  Kind kind_;
};

// A Macintosh file as a wrapper or a volume yields it.
struct MacFile {
  MacInfo info;
  Slices data;
  std::optional<Slices> resource;
  std::string shown;  // "clip.bin", "Quick Clips.iso: Intro/clip", for messages
  std::vector<std::string> notes;  // rules the wrappers on the way bent
  std::vector<std::shared_ptr<Scratch>> scratch;  // decoded bytes it lies in
  std::string wrappers;  // the wrappers it came out of, outermost first ("BinHex 4.0, MacBinary")
  // Its data fork is the whole of a host file of its own (one an archive unpacked), which may be
  // read as such: a raw CD rip's .cue and the data file beside it, a companion beside it.
  bool hostFile = false;
};

// A movie of a disk image, with where its flattened copy goes.
struct ImageMovie {
  MacFile file;
  std::string volumePath;  // "Intro/clip", the folders and name on the volume (UTF-8)
  std::string outputPath;  // "Quick Clips/Intro/clip.mov" beside the image, in host names
  std::string outputFolder;  // "Quick Clips/Intro"
  std::string name;          // "clip", its UTF-8 name on the volume
  // The other files of its folder on the volume, which its data references may name.
  std::vector<std::pair<std::string, Slices>> neighbours;
};

// A file of a disk image that could not be read, with why.
struct DamagedFile {
  std::string volumePath;
  std::string reason;
};

// A container in the input that is not opened (a StuffIt X archive, an encrypted one, one that
// would unpack past its cap, an image of LZFSE chunks), with why; the rest is read all the same.
struct NotOpened {
  std::string volumePath;  // where it lies in the input ("Extras/Installer.sitx")
  std::string reason;
  // An archive not opened for want of unar (or in a walk's look, which unpacks nothing): it may
  // hold movies, so the container that holds it is not taken for holding none.
  bool forWantOfUnar = false;
};

// What the input is.
struct Recognised {
  enum class Kind {
    kTwoFiles,  // a data fork on the host disk, with its resource fork beside it or a movie of
                // its own: converted by the classic calls, from its backup name
    kWrapped,   // one Macintosh file came out of a wrapper and holds a movie
    kVolume,    // a disk image, perhaps wrapped
    kArchive,   // an archive (StuffIt, zip, 7z, tar.gz, ...), perhaps wrapped, and no unar to open it
    kNothing,   // nothing that is or holds a movie
  };
  Kind kind = Kind::kNothing;
  // kTwoFiles: where its resource fork lies, when it is not the data fork's movie alone.
  std::optional<movie::shapes::FoundFork> fork;
  // kWrapped: the file; kNothing: the data fork as it was read, for a rebuild's hint.
  MacFile file;
  // kWrapped: whether the input is nothing but this file, so that it goes once the movie is
  // written (a MacBinary file); an archive (BinHex, AppleSingle) is the user's original and stays.
  bool inputGoesAfter = false;
  // kVolume
  std::string volumeFolder;  // "Quick Clips" (or "Quick Clips 2", its own: TakeOwnFolder), beside the input
  std::string volumeBase;    // its path, the folder every output of the volume goes below
  std::vector<ImageMovie> movies;
  // The files whose media are there without their movie, named after the movies, for a rebuild.
  std::vector<ImageMovie> orphans;
  std::vector<DamagedFile> damaged;
  std::vector<NotOpened> notOpened;
  // kArchive: what it is ("a StuffIt archive"), in `file`, with its folder in volumeFolder and
  // volumeBase as an image's, and how deep in wrappers it lay. An archive unpacked (a kVolume
  // of its files) holds its private folder here, removed when the last copy goes.
  std::string archive;
  int archiveDepth = 0;
  std::shared_ptr<const void> unpacked;
  // kNothing: why ("no movie: ..."), and whether the data fork's media are there to rebuild.
  std::string reason;
  bool orphan = false;
  // kNothing: a container found by a walk that holds no movie (or is someone else's archive, by
  // its listing), left alone as a text file is.
  bool leftAlone = false;
  // kNothing: a container that cannot be opened, found inside another (told in notOpened there),
  // and whether only for want of unar.
  bool notOpenable = false;
  bool forWantOfUnar = false;
  // Every recognition that went on (the rules a wrapper bends, what was found where).
  std::vector<std::string> notes;
};

struct Options {
  // Where scratch files and outputs go: the input's own folder when empty.
  std::string outputFolder;
  // --encoding: the script of the names of HFS volumes, wrappers and archives where nothing
  // records theirs; none given, HFS names are read as Mac Roman (and a note says so), unar
  // guesses an archive's.
  std::optional<movie::MacEncoding> encoding = std::nullopt;
  // Where the outputs will go when that is not outputFolder: the folder a dry run's -o names,
  // not made yet, which no scratch file can go in. "" when they go in outputFolder.
  std::string plannedOutputFolder = "";
  // Whether another input of the run has the folder (a disk image's or an archive's, by its
  // path) for its own outputs already, so that this input's take another; none: no folder is.
  std::function<bool(const std::string& folderPath)> claimed = nullptr;
  // Where unar is, by its absolute path: an archive is then unpacked as it is recognised, and
  // every file in it recognised again. "": none is opened (the input's own is kArchive, one in
  // an image or an archive not opened, with why).
  std::string unar = "";
  // Without unar, why an archive inside an image or an archive is not opened ("": unar is not on
  // the PATH); a dry run, which unpacks nothing, says so.
  std::string withoutUnar = "";
  // Where the private folders archives are unpacked in go: "" beside the outputs (the folder
  // outputs and scratch files go in); a dry run gives the system's temporary folder.
  std::string unpackFolder = "";
  // The input was found by a walk: a container with no movie in it is left alone (kNothing,
  // leftAlone), not refused, and so is an archive whose listing shows none could be there.
  bool foundByWalk = false;
};

// Recognises the input at path (a name as typed), opening it read-only. Fails only when the
// input cannot be read or is damaged past recognising; "nothing" is a result with its reason.
Result<Recognised> Recognise(const std::string& path, const Options& options = {});

// The resource fork found in an attribute of the data fork, read whole and held as a view.
Result<Slices> AttributeForkSlices(const movie::shapes::FoundFork& found);

// The resource fork a sidecar, a companion or an attribute holds, as slices of its file; nothing
// where it cannot be read.
std::optional<Slices> ForkSlices(const movie::shapes::FoundFork& found);

// Recognises a file a wrapper or an archive yielded, as lying `depth` levels deep, by the same
// table; path is where it lies on the host disk (its scratch files go beside it, or in
// options.outputFolder).
Result<Recognised> RecogniseFile(const std::string& path, MacFile file, int depth,
                                 const Options& options = {});

// Whether the file holds a complete movie atom whose chunks all lie inside it: a checked reading
// of it as a plain data fork.
Result<bool> HoldsCompleteMovie(const Slices& data);

}  // namespace pipeline

#endif
