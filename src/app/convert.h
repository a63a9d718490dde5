// The conversion of one input: recognised by the pipeline, converted by the route its shape
// takes, told as it goes to the events handed in, and returned as a report. It prints nothing:
// the driver's printer says what the events and the report tell.
#ifndef KESTRUNE_APP_CONVERT_H
#define KESTRUNE_APP_CONVERT_H

#include <optional>
#include <string>
#include <vector>

#include "classify.h"
#include "mac_text.h"
#include "summary.h"

// How a conversion may differ from the plain one beside its input.
struct ConversionOptions {
  // -o: the output goes in outputFolder (which lies in or is outputRoot, the folder the user
  // named; the folders from there down are made one by one and links among them refused), the
  // forks are read where they lie and nothing of the input is renamed or removed.
  std::string outputRoot;
  std::string outputFolder;
  bool keep = false;  // --keep: written beside the input as ever, but nothing of it removed
  std::string shownFolder;  // --dry-run: the folder the names it tells lie in ("": the current)
  std::string outputShown;  // -o: the folder as typed, which messages give for outputRoot
  // The output's file name where the run gave it another ("clip 2.mov": another input of the
  // run, whose own name it is, takes "clip.mov"); "" for the input's name with .mov.
  std::string outputName;
  // The folders another input of the run takes for an image's or an archive's movies (names
  // beside this one's, "Disk" for Disk.toast beside Disk.img): this input's go in another.
  std::vector<std::string> claimedFolders;
  std::optional<movie::MacEncoding> encoding;  // --encoding: of names that record none
  // Found by a walk: what holds no movie (a flat movie, a file of another kind) is left alone,
  // and media without their movie are named with the way to rebuild them.
  bool walked = false;
  // Where unar is, by its absolute path, for archives ("": not on the PATH, and archives are
  // refused): looked up once by the run, before it enters any folder it converts.
  std::string unar;
};

// Why an input or a movie failed, from a fixed list (beside the reason's own words), so that a
// page or a script can tell failures apart without reading them.
enum class ReasonKind {
  kNone,
  kNoMovie,     // no movie in it, or media without their movie
  kInTheWay,    // a file of another's where the output (or the backup) would go
  kDamaged,     // the input, or a file of the image, cannot be read as what it is
  kNoSpace,     // the disk is full
  kNoMemory,    // more than this tool's caps or the machine's memory
  kNotFound,    // no such file
  kNotOpened,   // a container this run cannot open (no unar, an archive it refuses)
  kName,        // a name the conversion cannot use
  kNotWritten,  // the output could not be written for another reason of the system's
};

// "no movie", "in the way", ... as --json gives them ("" for kNone).
const char* ReasonKindName(ReasonKind kind);

// The kind of a failure whose toolbox or system error is code.
ReasonKind ReasonKindOf(long code);

// What a movie holds, as --json tells it.
struct MovieFacts {
  std::optional<long> tracks;
  std::optional<double> duration;  // seconds
  std::vector<std::string> codecs;  // each track's ("rle ", "ima4"), as far as they are told
  std::string frameSize;            // the first video track's frames ("64x48"), else ""
};

// What --json tells of the flat movie at path (nothing where it is none).
MovieFacts FactsOfMovieFile(const std::string& path);

// What became of one movie of a disk image or an archive, or of one of its files that is
// damaged, or of a container in it that is not opened (an encrypted archive, StuffIt X); in a
// dry run, what would.
struct MovieOutcome {
  enum class Result { kWritten, kThere, kFailed, kDamaged, kNotOpened };
  std::string onVolume;  // its folders and name there
  std::string output;    // the flattened movie's path, where it was written or is there
  std::string shown;     // that path as messages give it (under -o, below the folder as typed)
  Result result = Result::kFailed;
  std::string reason;  // why it failed, or what is damaged
  MovieFacts facts;    // a dry run's: read from its forks
  ReasonKind reasonKind = ReasonKind::kNone;
};

// What one conversion did; a dry run's, what it would do, in the same fields, so that the two
// can be told side by side.
struct ConversionReport {
  // What the input is, as its one recognition found it.
  std::optional<InputKind> kind;
  int result = 0;       // 0, -1 or the toolbox's error, as ConvertMovieFile returns it
  std::string failure;  // why it failed, in plain words; "" after a success
  ReasonKind reasonKind = ReasonKind::kNone;  // and of which kind
  std::string output;   // the movie written or found there ("" where the conversion did not
                        // get as far as naming it: the input's name with .mov)
  MovieFacts facts;     // a dry run's: read from the forks
  bool wasThere = false;  // the movie was there already, from a run before
  // Found by a walk with no movie of its own to convert (a flat movie, a text file, a
  // container with no movie in it): left alone.
  bool leftAlone = false;
  // A disk image or an archive: each movie in the order of its lines, and its summary.
  bool volume = false;
  std::vector<MovieOutcome> movies;
  Tally volumeTally;
  std::string volumeShown;  // its folder, as the summary names it
  std::string description;  // --dry-run: what the input is and would become
  // The user's files it took away (the MacBinary file, the companion, the sidecar), and those it
  // rewrote without the resource fork it used (an AppleDouble file with more in it).
  std::vector<std::string> removed;
  std::vector<std::string> rewritten;
  // Files of the input's it leaves under a name of the conversion's: the data fork kept as the
  // backup (--keep, or a data fork the movie reads none of).
  std::vector<std::string> kept;
};

// What a conversion tells while it goes, as ninja's builder tells its Status: the printer decides
// what of it is shown.
class ConversionEvents {
 public:
  virtual ~ConversionEvents() = default;
  // A fact about the input or what becomes of it ("going on from clip.bak, which ...").
  virtual void Note(const std::string& text) = 0;
  // The conversion begins: it is an input to convert (one a walk found: once recognised as one).
  virtual void Started() {}
  // One movie of a disk image or an archive is done, or one of its files found damaged.
  virtual void MovieDone(const MovieOutcome& movie) = 0;
  // Every movie of the image or archive is told: its counts, and its folder as shown.
  virtual void VolumeDone(const Tally& tally, const std::string& folderShown) = 0;
};

// Converts the movie named as typed (a MacBinary, BinHex or AppleSingle file, a data fork beside
// its resource fork, a disk image or an archive of movies) into a flattened movie beside it, with
// extension .mov (or as the options say).
ConversionReport ConvertInput(const std::string& name, const ConversionOptions& options,
                              ConversionEvents& events);

// --dry-run: what the input is (its shape, its movie's tracks, codecs and length, the output's
// name), what would be written and what removed, in the report's description; writes nothing,
// except that a BinHex file is decoded into a scratch file of ours that goes again. result -1
// when the input cannot be recognised (failure says why).
ConversionReport DescribeInput(const std::string& name, const ConversionOptions& options,
                               ConversionEvents& events);

// The classic entry: converts the file named as typed beside it (unar looked up on the PATH). Returns 0 on success; -1 when
// the file cannot be opened or unpacked, its name is too long, the backup name is taken, or no
// movie was made; otherwise the toolbox's error code from the flattening.
int ConvertMovieFile(const char* name);

// A path for messages: under -o one below outputRoot is given below the folder as typed.
std::string ShownOutputPath(const ConversionOptions& options, const std::string& path);

// -o: makes the options' output folder below its root, one folder at a time, refusing links.
bool MakeConversionFolder(const ConversionOptions& options, std::string* reason);

#endif
