// Files for the movie toolbox: one small RAII class over a file of the platform's Disk, with a
// 64-bit position on every build, exact-size reads and writes that report short transfers, and
// the few whole-file operations the toolbox needs. Every failure comes back as a classic result
// code with a reason that names the file.
#ifndef KESTRUNE_MOVIE_FILE_H
#define KESTRUNE_MOVIE_FILE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "disk.h"
#include "result.h"

namespace movie {

using platform::BaseName;
using platform::DirectoryName;
using platform::JoinPath;

// A stretch of a file's bytes.
struct FileRange {
  uint64_t offset = 0;
  uint64_t length = 0;
};

// Every `every` bytes from `first` on, the first `take` of them, `count` times: the user data of
// the sectors of a raw CD track (2,048 bytes of every 2,352), read as one file.
struct Stride {
  uint64_t first = 0;
  uint64_t take = 0;
  uint64_t every = 0;
  uint64_t count = 0;
};

// Bytes made on demand rather than stored in a file: a compressed disk image, decoded.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t Size() const = 0;
  // Fills out with the bytes from offset (which lie within Size()), or fails with a reason.
  virtual Result<Done> ReadAt(uint64_t offset, std::span<uint8_t> out) = 0;
};

class File {
 public:
  enum class Mode {
    kRead,       // an existing file, read only
    kReadWrite,  // an existing file, read and written
    kCreate,     // a new file, written and read; refused when anything (a link too) has the name
  };

  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // fnfErr when the file is not there (for kRead and kReadWrite), dupFNErr when the name is
  // taken (for kCreate), ioErr for any other refusal.
  static Result<File> Open(const std::string& path, Mode mode);
  // A new file beside others of ours: named base, or base-2, base-3... where a name is taken.
  static Result<File> CreateNumbered(const std::string& base);
  // Opens the file for reading as the bytes of `ranges`, one after the other: a fork that lies in
  // extents of a disk image is read in place as a file of its own. Every range must lie inside
  // the file (eofErr otherwise); such a file is never written.
  static Result<File> OpenRanges(const std::string& path, std::vector<FileRange> ranges);
  // The same of a file opened for reading (of any kind here): ranges of ranges become ranges of
  // the file below, so that a fork of a volume in an image is still read straight from it.
  static Result<File> OpenRanges(const File& base, std::vector<FileRange> ranges);
  // Opens the file for reading as the bytes `stride` picks out of it; every one must lie inside it.
  static Result<File> OpenStrided(const std::string& path, const Stride& stride);
  // A file for reading whose bytes come from source; path names it in reasons.
  static File FromSource(std::shared_ptr<ByteSource> source, std::string path);
  // A file for reading whose bytes the program holds (a resource fork read from an attribute).
  static File FromBytes(std::vector<uint8_t> bytes, std::string path);

  bool is_open() const { return id_ != platform::kNoFile || base_ != nullptr; }
  const std::string& path() const { return path_; }
  // Where the byte at `offset` of the file as read lies in the file on disk: the same place for
  // a plain file, further in for one opened as ranges of another.
  uint64_t OnDisk(uint64_t offset) const { return PieceAt(offset).at; }

  // The file's length.
  Result<uint64_t> Size();
  // The position the next read or write starts at.
  Status Seek(uint64_t offset);
  Result<uint64_t> Tell();
  // Fills out exactly from the current position; eofErr when the file ends first.
  Status ReadExact(std::span<uint8_t> out);
  // Seeks to offset, then reads exactly out.size() bytes.
  Status ReadExactAt(uint64_t offset, std::span<uint8_t> out);
  // Writes all of bytes at the current position; dskFulErr for a full disk, ioErr otherwise.
  Status WriteAll(std::span<const uint8_t> bytes);
  // Nothing is buffered in the program: kept for callers that mark the end of their writes.
  Status Flush();
  // Makes what was written durable on the disk.
  Status Sync();
  // Copies length bytes from offset of this file to the current position of out: inside the
  // kernel where the system can, else through a page-aligned buffer of blockSize bytes, in steps
  // of tens of MB, each reported to advanced and handed to the disk's write-back once copied (so
  // that a final Sync finds little left). A failed read is reported by this file's name (eofErr
  // when it ends first), a failed write by out's.
  Status CopyTo(uint64_t offset, uint64_t length, File& out, std::size_t blockSize,
                const std::function<void(uint64_t)>& advanced);
  // Closes the file, reporting a failure. A file not closed this way is closed by the
  // destructor, which cannot report.
  Status Close();

 private:
  File(platform::FileId id, std::string path) : id_(id), path_(std::move(path)) {}
  Error IoError(const char* what, const platform::IoStatus& status) const;
  // What a file read as a view of another reads from: a file on disk or a source of bytes,
  // shared by every view made of it and closed with the last one.
  struct Base;
  // Where the byte at `offset` of the file as read lies in its base, and how many bytes from
  // there follow on in the base (all that are left for a plain file); a length of 0 past the end.
  struct Piece {
    uint64_t at = 0;
    uint64_t length = 0;
  };
  Piece PieceAt(uint64_t offset) const;
  // The same through the ranges alone, before the stride.
  Piece RangePieceAt(uint64_t offset) const;
  // Reads from the base (or the file itself) at the offset of a piece.
  platform::IoStatus ReadPiece(uint64_t at, uint8_t* out, std::size_t length, std::size_t* got,
                               Error* failed) const;
  // CopyTo through a buffer of blockSize bytes, read as ReadExact reads.
  Status CopyThroughBuffer(uint64_t offset, uint64_t length, File& out, std::size_t blockSize,
                           const std::function<void(uint64_t)>& advanced);
  void SetRanges(std::vector<FileRange> ranges);

  platform::FileId id_ = platform::kNoFile;
  std::string path_;
  uint64_t position_ = 0;
  // A view: ranges (in order, starts_ their first bytes as read), then a stride, over base_.
  std::shared_ptr<Base> base_;
  bool hasRanges_ = false;
  std::vector<FileRange> ranges_;
  std::vector<uint64_t> starts_;
  bool hasStride_ = false;
  Stride stride_;
  uint64_t viewSize_ = 0;
};

// A failure about the file at path: the reason is "name: what", the name as the user sees it.
Error FailAbout(int16_t code, const std::string& path, const std::string& what);

// A file written under a name of its own beside the one it is meant for (created exclusively,
// numbered where a name is taken), which takes that name only once it is complete and durable.
// Unless it was put in place, it is closed and removed when it goes, so that a failed run leaves
// nothing behind.
class PendingFile {
 public:
  explicit PendingFile(std::string target) : target_(std::move(target)) {}
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // Creates the file under temporaryBase (numbered where that is taken).
  Status Create(const std::string& temporaryBase);
  File& file() { return file_; }
  const std::string& target() const { return target_; }
  // The name it is written under until it is put in place.
  const std::string& path() const { return path_; }
  // Makes the file durable and closes it.
  Status Finish();
  // Renames the finished file onto its target, replacing a file there or, with replace false,
  // never (dupFNErr, "clip.qtr already exists; move it away and try again").
  Status PutInPlace(bool replace);
  // Removes the file again after it was put in place.
  void TakeBack();

 private:
  std::string target_;
  std::string path_;
  File file_;
  bool placed_ = false;
};

// Whether the name leads to a file (links followed; a folder is no file).
bool IsFile(const std::string& path);
// Deletes a file; ioErr when it was there and could not be deleted.
Status RemoveFile(const std::string& path);
// Moves from onto to, replacing a file already at to, in one step.
Status MoveOntoFile(const std::string& from, const std::string& to);
// Gives the file the modification date a Macintosh stored (seconds since the start of 1904).
Status SetMacModificationDate(const std::string& path, uint32_t macSeconds);

// The whole attribute (or stream) of the file at path, never through a link (Disk::ReadAttribute,
// at most platform::kMaxAttributeSize bytes); nothing when the file has none of that name. A
// failure names the attribute and says why.
Result<std::optional<std::vector<uint8_t>>> ReadAttributeBytes(const std::string& path,
                                                               const std::string& attribute);

}  // namespace movie

#endif
