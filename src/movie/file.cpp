// Files for the movie toolbox (see file.h). The platform differences live here alone: 64-bit
// seeks (_fseeki64 on Windows, fseeko elsewhere), the path separators, and replacing a file.
#include "file.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "movies.h"

namespace movie {
namespace {

#ifdef _WIN32
bool IsSeparator(char c) { return c == '/' || c == '\\'; }
constexpr char kSeparator = '\\';
// A plain fseek takes a long, which has 32 bits on Windows and could not reach past 2 GiB.
int Seek64(std::FILE* f, uint64_t offset) {
  return _fseeki64(f, static_cast<__int64>(offset), SEEK_SET);
}
int SeekEnd64(std::FILE* f) { return _fseeki64(f, 0, SEEK_END); }
int64_t Tell64(std::FILE* f) { return _ftelli64(f); }
#else
bool IsSeparator(char c) { return c == '/'; }
constexpr char kSeparator = '/';
int Seek64(std::FILE* f, uint64_t offset) {
  return fseeko(f, static_cast<off_t>(offset), SEEK_SET);
}
int SeekEnd64(std::FILE* f) { return fseeko(f, 0, SEEK_END); }
int64_t Tell64(std::FILE* f) { return ftello(f); }
#endif

// Counts one above the index it tests, so that the unsigned counter stops at 0 instead of
// wrapping; an empty path gives npos.
std::size_t LastSeparator(const std::string& path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (IsSeparator(path[i - 1])) return i - 1;
  }
  return std::string::npos;
}

// The 'b' keeps Windows from translating line ends, which would corrupt movie data and shift
// positions. "r+b" needs an existing file, while "w+b" empties one.
const char* ModeText(File::Mode mode) {
  switch (mode) {
    case File::Mode::kRead:
      return "rb";
    case File::Mode::kReadWrite:
      return "r+b";
    case File::Mode::kCreate:
      return "w+b";
  }
  return "rb";
}

}  // namespace

std::string BaseName(const std::string& path) {
  std::size_t cut = LastSeparator(path);
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string DirectoryName(const std::string& path) {
  std::size_t cut = LastSeparator(path);
  if (cut == std::string::npos) return "";
  // Cutting at 0 would give "", which means the current directory, so "/clip.mov" gives "/".
  if (cut == 0) return path.substr(0, 1);  // the root
  return path.substr(0, cut);
}

std::string JoinPath(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  // A root already ends in its separator: "/" and "clip.mov" give "/clip.mov", not "//clip.mov".
  if (IsSeparator(directory.back())) return directory + name;
  return directory + kSeparator + name;
}

File::~File() {
  if (stream_) std::fclose(stream_);
}

// The source is left with a null stream, so just one of the two destructors closes it.
File::File(File&& other) noexcept
    : stream_(std::exchange(other.stream_, nullptr)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
  // Without this test, assigning a file to itself would close the stream and then keep the dead
  // pointer.
  if (this != &other) {
    if (stream_) std::fclose(stream_);
    stream_ = std::exchange(other.stream_, nullptr);
    path_ = std::move(other.path_);
  }
  return *this;
}

Result<File> File::Open(const std::string& path, Mode mode) {
  // Cleared so that the tests below cannot read an error left by an earlier call.
  errno = 0;
  std::FILE* stream = std::fopen(path.c_str(), ModeText(mode));
  if (!stream) {
    // When creating, ENOENT is about the path leading to the file, not the file itself, so it
    // falls through to ioErr.
    if (errno == ENOENT && mode != Mode::kCreate)
      return Fail(fnfErr, BaseName(path) + ": not found");
    return Fail(ioErr, BaseName(path) + ": cannot be opened (" + std::strerror(errno) + ")");
  }
#ifndef _WIN32
  // POSIX lets a folder be opened for reading; it is no file to read.
  struct stat info;
  if (fstat(fileno(stream), &info) == 0 && S_ISDIR(info.st_mode)) {
    std::fclose(stream);
    return Fail(ioErr, BaseName(path) + ": is a folder, not a file");
  }
#endif
  return File(stream, path);
}

Error File::IoError(const char* what) const { return Fail(ioErr, BaseName(path_) + ": " + what); }

// Measures by seeking to the end and back, so it must not run between a Seek and the read or write
// that relies on it unless it succeeds: a failure can leave the position moved.
Result<uint64_t> File::Size() {
  int64_t here = Tell64(stream_);
  if (here < 0 || SeekEnd64(stream_) != 0) return IoError("its length cannot be read");
  int64_t end = Tell64(stream_);
  if (end < 0 || Seek64(stream_, static_cast<uint64_t>(here)) != 0)
    return IoError("its length cannot be read");
  return static_cast<uint64_t>(end);
}

Status File::Seek(uint64_t offset) {
  // The seek takes a signed offset; a larger value would turn negative in the cast.
  if (offset > static_cast<uint64_t>(INT64_MAX) || Seek64(stream_, offset) != 0)
    return IoError("cannot move to the position asked for");
  return Ok();
}

Result<uint64_t> File::Tell() {
  int64_t here = Tell64(stream_);
  if (here < 0) return IoError("its position cannot be read");
  return static_cast<uint64_t>(here);
}

Status File::ReadExact(std::span<uint8_t> out) {
  if (out.empty()) return Ok();
  std::size_t got = std::fread(out.data(), 1, out.size(), stream_);
  if (got == out.size()) return Ok();
  // A short count alone does not tell a device error from the end of the file; the stream's error
  // flag does. In both cases the front of out may already be overwritten.
  if (std::ferror(stream_)) return IoError("read error");
  return Fail(eofErr, BaseName(path_) + ": the file ends before the bytes asked for");
}

Status File::ReadExactAt(uint64_t offset, std::span<uint8_t> out) {
  MOVIE_TRY(Seek(offset));
  return ReadExact(out);
}

Status File::WriteAll(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return Ok();
  // The stream buffers, so success here does not prove that the bytes reached the disk; a full
  // disk may show up first in Flush or Close.
  if (std::fwrite(bytes.data(), 1, bytes.size(), stream_) != bytes.size())
    return IoError("write failed (the disk may be full)");
  return Ok();
}

Status File::Flush() {
  if (std::fflush(stream_) != 0) return IoError("write failed (the disk may be full)");
  return Ok();
}

Result<uint64_t> File::CopyInKernel(uint64_t offset, uint64_t length, File& out,
                                    const std::function<void(uint64_t)>& advanced) {
#if defined(__linux__)
  // One step at a time, so that progress can be shown on long copies.
  constexpr uint64_t kStep = 1u << 30;
  // The kernel copy works on the descriptor and bypasses the stream's buffer, so bytes still
  // waiting there must go out first.
  MOVIE_TRY(out.Flush());
  const int64_t outStart = Tell64(out.stream_);
  if (outStart < 0) return out.IoError("its position cannot be read");
  off_t inOffset = static_cast<off_t>(offset);
  off_t outOffset = static_cast<off_t>(outStart);
  uint64_t copied = 0;
  while (copied < length) {
    // 2.5 GiB is asked for as 1, 1 and 0.5 GiB; when the kernel moves less than a step, the loop
    // asks for the rest.
    const auto step = static_cast<std::size_t>(std::min(length - copied, kStep));
    // With explicit offsets the kernel advances these two variables and leaves both descriptors'
    // positions alone. That is why the output stream has to be moved to outOffset after the loop.
    const ssize_t n = copy_file_range(fileno(stream_), &inOffset, fileno(out.stream_), &outOffset, step, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The kernel cannot copy between these files: the caller's buffer will.
      if (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP ||
          errno == EBADF)
        break;
      // Any other error ends the whole copy and is reported under the output's name.
      return out.IoError("write failed (the disk may be full)");
    }
    if (n == 0) break;  // the source ended; the caller's own read reports it
    copied += static_cast<uint64_t>(n);
    if (advanced) advanced(static_cast<uint64_t>(n));
  }
  // The output stream carries on after what the kernel wrote.
  if (Seek64(out.stream_, static_cast<uint64_t>(outOffset)) != 0)
    return out.IoError("cannot move to the position asked for");
  // May be less than length without being an error; the caller resumes at offset plus this count.
  return copied;
#else
  (void)offset, (void)length, (void)out, (void)advanced;
  // Zero bytes copied leaves the whole range to the caller's own buffer.
  return uint64_t{0};
#endif
}

Status File::Close() {
  // Closing twice, or closing a moved-from file, does nothing and succeeds.
  if (!stream_) return Ok();
  int flushed = std::fflush(stream_);
  // The stream is closed even when the flush failed, and cleared first so that the destructor
  // cannot close it again.
  int closed = std::fclose(std::exchange(stream_, nullptr));
  if (flushed != 0 || closed != 0) return IoError("write failed (the disk may be full)");
  return Ok();
}

// Goes through Open, so a folder, or a file that may not be read, counts as absent.
bool FileExists(const std::string& path) { return File::Open(path, File::Mode::kRead).ok(); }

std::optional<std::vector<std::string>> ListDirectory(const std::string& directory) {
  DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
  if (!dir) return std::nullopt;
  // Names come in the order the system gives them, with "." and ".." among them.
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
  closedir(dir);
  return names;
}

Status RemoveFile(const std::string& path) {
  // A file that was already missing makes remove fail, yet the result wanted is there, so that
  // counts as success.
  if (std::remove(path.c_str()) == 0 || !FileExists(path)) return Ok();
  return Fail(ioErr, BaseName(path) + ": cannot be deleted");
}

Status MoveOntoFile(const std::string& from, const std::string& to) {
#ifdef _WIN32
  // Without the flag the move would fail whenever the target exists.
  bool moved = MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
  bool moved = std::rename(from.c_str(), to.c_str()) == 0;
#endif
  if (!moved) return Fail(ioErr, BaseName(to) + ": cannot be put in place of the older file");
  return Ok();
}

}  // namespace movie
