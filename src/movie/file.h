// Files for the movie toolbox: one small RAII class over a standard stream with 64-bit
// positions on every build (the 32-bit Windows build included), exact-size reads and writes that
// report short transfers, and the few whole-file operations the toolbox needs. Every failure
// comes back as a classic result code with a reason that names the file.
#ifndef KESTRUNE_MOVIE_FILE_H
#define KESTRUNE_MOVIE_FILE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "result.h"

namespace movie {

// The last component of a path ("clip.qtr" for "sub/clip.qtr"); on Windows '\' separates too.
std::string BaseName(const std::string& path);
// Everything before the last component, without the separator; "" for a bare name.
std::string DirectoryName(const std::string& path);
// The directory and a name joined with the platform's separator ('\' on Windows).
std::string JoinPath(const std::string& directory, const std::string& name);

class File {
 public:
  enum class Mode {
    kRead,       // an existing file, read only
    kReadWrite,  // an existing file, read and written
    kCreate,     // a new or emptied file, written and read
  };

  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // fnfErr when the file is not there (for kRead and kReadWrite), ioErr for any other refusal.
  static Result<File> Open(const std::string& path, Mode mode);

  bool is_open() const { return stream_ != nullptr; }
  const std::string& path() const { return path_; }

  // The file's length; leaves the position where it was.
  Result<uint64_t> Size();
  Status Seek(uint64_t offset);
  Result<uint64_t> Tell();
  // Fills out exactly from the current position; eofErr when the file ends first.
  Status ReadExact(std::span<uint8_t> out);
  // Seeks to offset, then reads exactly out.size() bytes.
  Status ReadExactAt(uint64_t offset, std::span<uint8_t> out);
  // Writes all of bytes; ioErr when fewer were taken (a full disk, say).
  Status WriteAll(std::span<const uint8_t> bytes);
  Status Flush();
  // Copies up to length bytes from offset of this file to the current position of out inside
  // the kernel where the system can (copy_file_range on Linux), calling advanced after each
  // step with the bytes it moved. Returns how many bytes were copied: fewer than length, 0
  // included, when the kernel cannot copy them; the caller then copies the rest itself.
  Result<uint64_t> CopyInKernel(uint64_t offset, uint64_t length, File& out,
                                const std::function<void(uint64_t)>& advanced);
  // Closes the file, reporting a failure of the final flush. A file not closed this way is
  // closed by the destructor, which cannot report.
  Status Close();

 private:
  File(std::FILE* stream, std::string path) : stream_(stream), path_(std::move(path)) {}
  Error IoError(const char* what) const;

  std::FILE* stream_ = nullptr;
  std::string path_;
};

// Whether path names an existing file that can be opened for reading.
bool FileExists(const std::string& path);
// The names of the entries of a directory ("" for the current one); nothing when it cannot be
// listed.
std::optional<std::vector<std::string>> ListDirectory(const std::string& directory);
// Deletes a file; ioErr when it was there and could not be deleted.
Status RemoveFile(const std::string& path);
// Moves from onto to, replacing a file already at to, in one step where the system allows.
Status MoveOntoFile(const std::string& from, const std::string& to);

}  // namespace movie

#endif
