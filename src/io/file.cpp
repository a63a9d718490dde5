// Files for the movie toolbox (see file.h), over the platform's Disk.
#include "file.h"

#include <algorithm>
#include <utility>

#include "result_codes.h"

namespace movie {
namespace {

platform::Disk& Disk() { return platform::CurrentDisk(); }

platform::OpenMode ToOpenMode(File::Mode mode) {
  switch (mode) {
    case File::Mode::kRead: return platform::OpenMode::kRead;
    case File::Mode::kReadWrite: return platform::OpenMode::kReadWrite;
    case File::Mode::kCreate: return platform::OpenMode::kCreateNew;
  }
  return platform::OpenMode::kRead;
}

}  // namespace

File::~File() {
  if (is_open()) (void)Disk().Close(id_);
}

File::File(File&& other) noexcept
    : id_(std::exchange(other.id_, platform::kNoFile)),
      path_(std::move(other.path_)),
      position_(other.position_),
      ranged_(other.ranged_),
      ranges_(std::move(other.ranges_)),
      rangedSize_(other.rangedSize_) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (is_open()) (void)Disk().Close(id_);
    id_ = std::exchange(other.id_, platform::kNoFile);
    path_ = std::move(other.path_);
    position_ = other.position_;
    ranged_ = other.ranged_;
    ranges_ = std::move(other.ranges_);
    rangedSize_ = other.rangedSize_;
  }
  return *this;
}

Result<File> File::Open(const std::string& path, Mode mode) {
  platform::FileId id = platform::kNoFile;
  const platform::IoStatus opened = Disk().Open(path, ToOpenMode(mode), &id);
  if (opened.ok()) return File(id, path);
  switch (opened.code) {
    case platform::Errc::kNotFound:
      if (mode != Mode::kCreate) return Fail(fnfErr, BaseName(path) + ": not found");
      break;
    case platform::Errc::kExists:
      return Fail(dupFNErr, BaseName(path) + ": already exists");
    case platform::Errc::kIsFolder:
      return Fail(ioErr, BaseName(path) + ": is a folder, not a file");
    default:
      break;
  }
  return Fail(ioErr, BaseName(path) + ": cannot be opened (" + platform::Describe(opened) + ")");
}

Result<File> File::CreateNumbered(const std::string& base) {
  platform::FileId id = platform::kNoFile;
  std::string made;
  const platform::IoStatus created = platform::CreateNumbered(Disk(), base, &id, &made);
  if (created.ok()) return File(id, made);
  if (created.code == platform::Errc::kExists)
    return Fail(dupFNErr, BaseName(base) + ": " + platform::Describe(created));
  return Fail(ioErr, BaseName(base) + ": cannot be created (" + platform::Describe(created) + ")");
}

Result<File> File::OpenRanges(const std::string& path, std::vector<FileRange> ranges) {
  auto file = Open(path, Mode::kRead);
  MOVIE_TRY(file);
  auto size = file->Size();
  MOVIE_TRY(size);
  uint64_t total = 0;
  for (const FileRange& range : ranges) {
    if (range.offset > *size || range.length > *size - range.offset)
      return Fail(eofErr, BaseName(path) + ": a stretch of it lies past its end");
    total += range.length;
  }
  file->ranged_ = true;
  file->ranges_ = std::move(ranges);
  file->rangedSize_ = total;
  return std::move(file).value();
}

File::Piece File::PieceAt(uint64_t offset) const {
  if (!ranged_) return {offset, UINT64_MAX - offset};
  for (const FileRange& range : ranges_) {
    if (offset < range.length) return {range.offset + offset, range.length - offset};
    offset -= range.length;
  }
  return {0, 0};
}

Error File::IoError(const char* what, const platform::IoStatus& status) const {
  if (status.code == platform::Errc::kNoSpace)
    return Fail(dskFulErr, BaseName(path_) + ": write failed: the disk is full");
  std::string reason = BaseName(path_) + ": " + what;
  if (!status.ok()) reason += " (" + platform::Describe(status) + ")";
  return Fail(ioErr, reason);
}

Result<uint64_t> File::Size() {
  if (ranged_) return rangedSize_;
  uint64_t size = 0;
  const platform::IoStatus sized = Disk().Size(id_, &size);
  if (!sized.ok()) return IoError("its length cannot be read", sized);
  return size;
}

Status File::Seek(uint64_t offset) {
  if (offset > static_cast<uint64_t>(INT64_MAX))
    return IoError("cannot move to the position asked for", {});
  position_ = offset;
  return Ok();
}

Result<uint64_t> File::Tell() { return position_; }

Status File::ReadExact(std::span<uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const Piece piece = PieceAt(position_);
    const auto want = static_cast<std::size_t>(std::min<uint64_t>(out.size() - done, piece.length));
    std::size_t got = 0;
    if (want != 0) {
      const platform::IoStatus read = Disk().ReadAt(id_, piece.at, out.data() + done, want, &got);
      if (!read.ok()) return IoError("read error", read);
    }
    position_ += got;
    done += got;
    if (got == 0) return Fail(eofErr, BaseName(path_) + ": the file ends before the bytes asked for");
  }
  return Ok();
}

Status File::ReadExactAt(uint64_t offset, std::span<uint8_t> out) {
  MOVIE_TRY(Seek(offset));
  return ReadExact(out);
}

Status File::WriteAll(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return Ok();
  if (ranged_) return IoError("is read in place and never written", {});
  const platform::IoStatus written = Disk().WriteAt(id_, position_, bytes.data(), bytes.size());
  if (!written.ok()) return IoError("write failed (the disk may be full)", written);
  position_ += bytes.size();
  return Ok();
}

Status File::Flush() { return Ok(); }

Status File::Sync() {
  const platform::IoStatus synced = Disk().Sync(id_);
  if (!synced.ok()) return IoError("could not be made durable on the disk", synced);
  return Ok();
}

Status File::CopyTo(uint64_t offset, uint64_t length, File& out, std::size_t blockSize,
                    const std::function<void(uint64_t)>& advanced) {
  platform::CopyOptions options;
  options.blockSize = blockSize;
  options.advanced = advanced;
  // One copy per stretch of the file on disk: a file read in place from ranges of another
  // copies each range in turn.
  for (uint64_t done = 0; done < length;) {
    const Piece piece = PieceAt(offset + done);
    const uint64_t step = std::min(length - done, piece.length);
    if (step == 0) return Fail(eofErr, BaseName(path_) + ": the file ends before the bytes asked for");
    const platform::CopyOutcome outcome =
        platform::CopyBetween(Disk(), id_, piece.at, out.id_, out.position_, step, options);
    out.position_ += outcome.copied;
    done += outcome.copied;
    position_ = offset + done;
    switch (outcome.fault) {
      case platform::CopyFault::kNone: continue;
      case platform::CopyFault::kRead: return IoError("read error", outcome.status);
      case platform::CopyFault::kSourceEnded:
        return Fail(eofErr, BaseName(path_) + ": the file ends before the bytes asked for");
      case platform::CopyFault::kWrite: break;
    }
    return out.IoError("write failed (the disk may be full)", outcome.status);
  }
  return Ok();
}

Status File::Close() {
  if (!is_open()) return Ok();
  const platform::IoStatus closed = Disk().Close(std::exchange(id_, platform::kNoFile));
  if (!closed.ok()) return IoError("write failed (the disk may be full)", closed);
  return Ok();
}

PendingFile::~PendingFile() {
  if (placed_) return;
  if (file_.is_open()) (void)file_.Close();
  if (!path_.empty()) (void)RemoveFile(path_);
}

Status PendingFile::Create(const std::string& temporaryBase) {
  auto file = File::CreateNumbered(temporaryBase);
  MOVIE_TRY(file);
  file_ = std::move(file).value();
  path_ = file_.path();
  return Ok();
}

Status PendingFile::Finish() {
  MOVIE_TRY(file_.Sync());
  return file_.Close();
}

Status PendingFile::PutInPlace(bool replace) {
  if (replace) {
    MOVIE_TRY(MoveOntoFile(path_, target_));
  } else {
    const platform::IoStatus moved = Disk().RenameNoReplace(path_, target_);
    if (moved.code == platform::Errc::kExists)
      return Fail(dupFNErr, BaseName(target_) + " already exists; move it away and try again");
    if (!moved.ok())
      return Fail(ioErr, BaseName(target_) + ": cannot be put in place (" +
                             platform::Describe(moved) + ")");
  }
  placed_ = true;
  return Ok();
}

void PendingFile::TakeBack() {
  if (placed_) (void)RemoveFile(target_);
  placed_ = false;
  path_.clear();
}

bool IsFile(const std::string& path) {
  return Disk().TargetKind(path) == platform::EntryKind::kFile;
}

Status RemoveFile(const std::string& path) {
  const platform::IoStatus removed = Disk().Remove(path);
  if (removed.ok() || removed.code == platform::Errc::kNotFound) return Ok();
  return Fail(ioErr, BaseName(path) + ": cannot be deleted (" + platform::Describe(removed) + ")");
}

Status SetMacModificationDate(const std::string& path, uint32_t macSeconds) {
  constexpr int64_t kSecondsFrom1904To1970 = 2082844800;
  const platform::IoStatus set = platform::CurrentDisk().SetModifiedTime(
      path, static_cast<int64_t>(macSeconds) - kSecondsFrom1904To1970);
  if (set.ok()) return Ok();
  return Fail(ioErr, BaseName(path) + ": its modification date could not be set (" +
                         platform::Describe(set) + ")");
}

Status MoveOntoFile(const std::string& from, const std::string& to) {
  const platform::IoStatus moved = Disk().RenameReplace(from, to);
  if (!moved.ok())
    return Fail(ioErr, BaseName(to) + ": cannot be put in place of the older file (" +
                           platform::Describe(moved) + ")");
  return Ok();
}

}  // namespace movie
