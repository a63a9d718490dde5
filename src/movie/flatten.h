// Flattening: one self-contained movie file made of an 'ftyp', the rewritten movie atom and one
// 'mdat' that holds every byte range the sample tables use, merged into runs in file order (with
// the short gaps between them).
// FlattenMovieTo is the entry; the planning step is exposed for tests, with the
// 32-bit limits as parameters so that the switch to 64-bit offsets can be tested on small data.
#ifndef KESTRUNE_MOVIE_FLATTEN_H
#define KESTRUNE_MOVIE_FLATTEN_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "file.h"
#include "parsed_movie.h"
#include "result.h"

namespace movie {

// Where a movie's media live, for flattening: the data fork file and the movie's folder (for
// external data references).
struct MediaSource {
  std::string dataForkPath;
  std::string movieDirectory;
  // A file whose media are read in place from stretches of another (a fork in a disk image).
  struct InPlace {
    std::string path;
    std::vector<FileRange> ranges;
    const File* base = nullptr;  // set, the ranges are of this file (a decoded image), not path's
  };
  // Set, the data fork is these ranges of dataForkPath, or of dataForkBase when that is set.
  std::optional<std::vector<FileRange>> dataForkRanges = std::nullopt;
  const File* dataForkBase = nullptr;
  // Set, an external data reference is looked up here instead of in movieDirectory: the file
  // of that plain name beside the movie (in a disk image, say), or nothing.
  std::function<std::optional<InPlace>(const std::string& fileName)> findExternal = nullptr;
};

// Called now and then while flattening: bytes of media copied so far, and in all.
using ProgressFn = std::function<void(uint64_t done, uint64_t total)>;

// Writes the flattened movie at outputPath: written under a temporary name beside it and
// renamed into place only when complete, replacing an older file of that name. On failure
// nothing is left at the temporary name and an older output stays as it was.
// The media files are opened here and closed before the rename, so the output may be the
// movie's own data fork as long as the caller does not hold that file open itself.
// couldNotResolveDataRef when an external data reference names a file that is not there;
// invalidSampleTable when a chunk starts outside its media file.
// With replace false an output that exists already is never replaced: dupFNErr, and nothing
// written is left.
Status FlattenMovieTo(const ParsedMovie& movie, const MediaSource& media,
                      const std::string& outputPath, const ProgressFn& progress,
                      bool replace = true);

// Flattened movies made durable many at a time, for outputs whose sources stay (the movies of a
// disk image, which is only read). Add writes each under its temporary name as FlattenMovieTo
// does and starts its write-back; Commit then syncs each, reads it back and renames it into
// place, and syncs each folder they went into once. Each output is still synced before it has
// its name; what the batch saves is the journal commit every sync of a new file costs on ext4
// and XFS: the first sync commits the allocation of every output written before it, so that
// the others find their metadata durable already. Until committed, a kill leaves the outputs
// under their temporary names, as it leaves the one output of FlattenMovieTo. Nothing may be
// removed on the strength of an output before Commit has reported it.
class OutputBatch {
 public:
  // Add asks for a commit once this many outputs, or this many bytes, wait: the files stay
  // open until then, and a kill leaves no more than this behind.
  static constexpr std::size_t kMaxOutputs = 32;
  static constexpr uint64_t kMaxBytes = 512u << 20;

  OutputBatch();
  ~OutputBatch();
  OutputBatch(const OutputBatch&) = delete;
  OutputBatch& operator=(const OutputBatch&) = delete;

  // Writes the output under its temporary name (on failure nothing of it is left).
  Status Add(const ParsedMovie& movie, const MediaSource& media, const std::string& outputPath,
             const ProgressFn& progress, bool replace = true);
  // Whether the outputs waiting have reached a cap.
  bool Full() const;
  std::size_t size() const;
  // Puts every output added since the last commit in place: their outcomes, in the order added.
  std::vector<Status> Commit();

 private:
  struct Held;
  std::vector<std::unique_ptr<Held>> held_;
  uint64_t bytes_ = 0;
};

// Bytes copied per read and write where the kernel does not copy. 1 MiB measured fastest under
// Wine (a 256 MB copy: 0.18 s in 1 MiB blocks, 0.14 to 0.33 s in 4 MiB, 0.31 to 0.54 s in
// 16 MiB) and as fast as any natively.
constexpr std::size_t kCopyBufferSize = 1u << 20;

// sources[t][i]: the media file (an index into the file list, 0 being the data fork) of data
// reference i + 1 of track t; a track without data references uses the data fork.
using TrackSources = std::vector<std::vector<std::size_t>>;

// One stretch of a media file copied into the 'mdat'.
struct CopyRun {
  std::size_t file = 0;
  uint64_t start = 0;
  uint64_t length = 0;
};

struct FlattenPlan {
  std::vector<uint8_t> head;  // 'ftyp', 'moov' and the 'mdat' header
  std::vector<CopyRun> runs;  // in output order
  uint64_t mediaBytes = 0;    // the sum of the runs' lengths
};

struct LayoutLimits {
  uint64_t narrowOffset = 0xFFFFFFFFu;  // the largest chunk offset an 'stco' holds
  uint64_t narrowAtom = 0xFFFFFFFFu;    // the largest atom size a 32-bit size field holds
  // From this many media bytes on, a 'free' atom before the 'mdat' puts the media at the same
  // place within `alignment` bytes as in the source, which lets the kernel copy whole pages and
  // the page cache keep them in large folios.
  uint64_t alignMediaFrom = 16u << 20;
  uint64_t alignment = 64u << 10;
  // From this many media bytes on, smaller media keep their place within a file system block
  // (blockAlignment): the output's whole blocks of media can then be clones of the source's
  // where the file system shares blocks (XFS, Btrfs), for at most a block of padding. 64 KiB
  // covers every block size up to it.
  uint64_t alignBlocksFrom = 1u << 20;
  uint64_t blockAlignment = 4u << 10;
  // Gaps between the chunks of one file shorter than this are copied along with them: a gap
  // would split the copy and shift every later run off its place, for a few bytes saved.
  uint64_t bridgeGapsUnder = 64u << 10;
};

// Where the byte at `offset` of media file `file` lies in the file on disk it is read from (a
// fork read in place from a disk image or an archive lies further in): the media are aligned to
// that place. None: every media file is a file of its own.
using PlaceOnDisk = std::function<uint64_t(std::size_t file, uint64_t offset)>;

// Lays out the flattened movie: the runs to copy, every chunk offset remapped, 'stco' turned
// into 'co64' where an offset passes limits.narrowOffset, every data reference made a self
// reference. fileSizes[i] is the size of media file i. invalidSampleTable when a chunk starts
// outside its file or runs past its end.
Result<FlattenPlan> PlanFlatten(const ParsedMovie& movie, const std::vector<uint64_t>& fileSizes,
                                const TrackSources& sources, const LayoutLimits& limits = {},
                                const PlaceOnDisk& placeOnDisk = {});

// The name the flattened movie is written under until it is complete.
std::string TemporaryOutputPath(const std::string& outputPath);

}  // namespace movie

#endif
