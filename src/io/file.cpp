// Files for the movie toolbox (see file.h), over the platform's Disk.
#include "file.h"

#include <algorithm>
#include <utility>

#include "reasons.h"
#include "result_codes.h"

namespace movie {
namespace {

// Serves reads, writes and copies on the platform's disk, for plain files and for read-only views
// laid over another file or a byte source. A plain file holds its own handle in id_; a view leaves
// id_ unset and shares a Base through base_, and that difference picks the branch in most methods.
// A read turns the current position into a piece of the base with PieceAt, fetches it with
// ReadPiece, and repeats until the request is filled. PendingFile builds on this and needs its
// calls in order: Create, writes through file(), Finish, then PutInPlace.
platform::Disk& Disk() { return platform::CurrentDisk(); }

// The error, as one about the file at path.
Error About(const std::string& path, Error error) {
  error.file = path;
  return error;
}

// The switch has no default, and the return after it serves only a value outside the enumeration.
platform::OpenMode ToOpenMode(File::Mode mode) {
  switch (mode) {
    case File::Mode::kRead: return platform::OpenMode::kRead;
    case File::Mode::kReadWrite: return platform::OpenMode::kReadWrite;
    case File::Mode::kCreate: return platform::OpenMode::kCreateNew;
  }
  return platform::OpenMode::kRead;
}

}  // namespace

// One of the two members is set: id by OpenRanges and OpenStrided, source by FromSource. ReadPiece
// tests source first and otherwise reads through id.
struct File::Base {
  platform::FileId id = platform::kNoFile;
  std::shared_ptr<ByteSource> source;
  ~Base() {
    if (id != platform::kNoFile) (void)Disk().Close(id);
  }
};

File::~File() {
  if (id_ != platform::kNoFile) (void)Disk().Close(id_);
}

// The handle is exchanged for kNoFile, not copied, because the destructor of other would otherwise
// close a handle this object still uses. The plain values, such as viewSize_, stay behind in
// other.
File::File(File&& other) noexcept
    : id_(std::exchange(other.id_, platform::kNoFile)),
      path_(std::move(other.path_)),
      position_(other.position_),
      base_(std::move(other.base_)),
      hasRanges_(other.hasRanges_),
      ranges_(std::move(other.ranges_)),
      starts_(std::move(other.starts_)),
      hasStride_(other.hasStride_),
      stride_(other.stride_),
      viewSize_(other.viewSize_) {}

File& File::operator=(File&& other) noexcept {
  // Without this test a self-assignment would close the handle and then keep its number as if it
  // were open.
  if (this != &other) {
    if (id_ != platform::kNoFile) (void)Disk().Close(id_);
    id_ = std::exchange(other.id_, platform::kNoFile);
    path_ = std::move(other.path_);
    position_ = other.position_;
    base_ = std::move(other.base_);
    hasRanges_ = other.hasRanges_;
    ranges_ = std::move(other.ranges_);
    starts_ = std::move(other.starts_);
    hasStride_ = other.hasStride_;
    stride_ = other.stride_;
    viewSize_ = other.viewSize_;
  }
  return *this;
}

// The reason shows just the base name, while the full path travels in the error's file field.
Error FailAbout(int16_t code, const std::string& path, const std::string& what) {
  return About(path, Fail(code, BaseName(path) + ": " + what));
}

Result<File> File::Open(const std::string& path, Mode mode) {
  platform::FileId id = platform::kNoFile;
  const platform::IoStatus opened = Disk().Open(path, ToOpenMode(mode), &id);
  if (opened.ok()) return File(id, path);
  switch (opened.code) {
    case platform::Errc::kNotFound:
      // A missing path while creating cannot mean that the file itself is missing, so it drops to
      // the general ioErr below.
      if (mode != Mode::kCreate) return FailAbout(fnfErr, path, "not found");
      break;
    case platform::Errc::kExists:
      return About(path, Fail(dupFNErr, AlreadyExists(BaseName(path))));
    case platform::Errc::kIsFolder:
      return FailAbout(ioErr, path, "is a folder, not a file");
    case platform::Errc::kNotAFile:
      return FailAbout(ioErr, path, "not a file (" + platform::Describe(opened) + ")");
    default:
      break;
  }
  return FailAbout(ioErr, path, "cannot be opened (" + platform::Describe(opened) + ")");
}

Result<File> File::CreateNumbered(const std::string& base) {
  platform::FileId id = platform::kNoFile;
  std::string made;
  const platform::IoStatus created = platform::CreateNumbered(Disk(), base, &id, &made);
  // The file carries the name it really got, which may differ from base; failures name base, since
  // no file was made.
  if (created.ok()) return File(id, made);
  if (created.code == platform::Errc::kExists)
    return FailAbout(dupFNErr, base, platform::Describe(created));
  return FailAbout(ioErr, base, "cannot be created (" + platform::Describe(created) + ")");
}

// Keeps starts_ parallel to ranges_, as RangePieceAt relies on one index for both. Lengths of 100,
// 0 and 50 give starts of 0, 100 and 100 and a view size of 150.
void File::SetRanges(std::vector<FileRange> ranges) {
  hasRanges_ = true;
  ranges_ = std::move(ranges);
  starts_.clear();
  starts_.reserve(ranges_.size());
  uint64_t total = 0;
  for (const FileRange& range : ranges_) {
    starts_.push_back(total);
    total += range.length;
  }
  viewSize_ = total;
}

Result<File> File::OpenRanges(const std::string& path, std::vector<FileRange> ranges) {
  auto file = Open(path, Mode::kRead);
  MOVIE_TRY(file);
  return OpenRanges(*file, std::move(ranges));
}

// Checks the ranges against the base's size as read, then stores them in terms of what lies below
// the base. A view made from a view is therefore no deeper than its parent, and a lookup costs one
// search however often views are nested.
Result<File> File::OpenRanges(const File& base, std::vector<FileRange> ranges) {
  File view;
  view.path_ = base.path_;
  if (base.base_ != nullptr) {
    view.base_ = base.base_;
    // The stride carries over unchanged because ranges are applied before it: the flattened ranges
    // count in strided bytes, and PieceAt maps them to the disk afterwards.
    view.hasStride_ = base.hasStride_;
    view.stride_ = base.stride_;
  } else {
    // A plain file: the view reads a file of its own, so that base may go first.
    platform::FileId id = platform::kNoFile;
    const platform::IoStatus opened = Disk().Open(base.path_, platform::OpenMode::kRead, &id);
    if (!opened.ok())
      return FailAbout(ioErr, base.path_, "cannot be opened again (" +
                             platform::Describe(opened) + ")");
    view.base_ = std::make_shared<Base>();
    view.base_->id = id;
  }
  uint64_t size = base.viewSize_;
  if (base.base_ == nullptr) {
    const platform::IoStatus sized = Disk().Size(view.base_->id, &size);
    if (!sized.ok()) return view.IoError("its length cannot be read", sized);
  }
  for (const FileRange& range : ranges) {
    // The length is compared with what remains after the offset, so that no sum can wrap. With a
    // size of 1000, offset 900 and length 200 fail because only 100 bytes remain; an empty range
    // at offset 1000 passes.
    if (range.offset > size || range.length > size - range.offset)
      return FailAbout(eofErr, base.path_, "a stretch of it lies past its end");
  }
  if (!base.hasRanges_) {
    view.SetRanges(std::move(ranges));
    return view;
  }
  // Through the base's ranges: each range becomes the pieces of them it covers, joined where
  // they follow on.
  std::vector<FileRange> flat;
  // With base ranges of 100 bytes at 1000 and 100 at 5000, a range of 100 bytes from 50 becomes 50
  // bytes at 1050 and 50 at 5000. The bounds check above guarantees that each piece has a length,
  // so the inner loop advances. Empty ranges add nothing.
  for (const FileRange& range : ranges) {
    for (uint64_t done = 0; done < range.length;) {
      const Piece piece = base.RangePieceAt(range.offset + done);
      const uint64_t take = std::min(range.length - done, piece.length);
      if (!flat.empty() && flat.back().offset + flat.back().length == piece.at)
        flat.back().length += take;
      else
        flat.push_back({piece.at, take});
      done += take;
    }
  }
  view.SetRanges(std::move(flat));
  return view;
}

// Beyond the bounds, take must not be zero, because PieceAt divides by it, and every must be at
// least take, so that stretches do not overlap. For 5000 bytes with first 16, take 2048 and every
// 2352, (5000 - 16 - 2048) / 2352 is 1, so a count of 2 is the most that fits; its last stretch
// ends at 4416.
Result<File> File::OpenStrided(const std::string& path, const Stride& stride) {
  auto file = Open(path, Mode::kRead);
  MOVIE_TRY(file);
  auto size = file->Size();
  MOVIE_TRY(size);
  // The last stretch must end inside the file; counts are checked by division.
  if (stride.take == 0 || stride.every < stride.take || stride.first > *size ||
      (stride.count != 0 &&
       ((*size - stride.first) < stride.take ||
        stride.count - 1 > (*size - stride.first - stride.take) / stride.every)))
    return FailAbout(eofErr, path, "its sectors run past its end");
  File view;
  view.path_ = path;
  view.base_ = std::make_shared<Base>();
  // The handle moves into the base; left in the local file, it would be closed on return.
  view.base_->id = std::exchange(file->id_, platform::kNoFile);
  view.hasStride_ = true;
  view.stride_ = stride;
  // The product cannot overflow: the stretches are disjoint and inside the file, so together they
  // are no longer than it.
  view.viewSize_ = stride.count * stride.take;
  return view;
}

File File::FromSource(std::shared_ptr<ByteSource> source, std::string path) {
  File view;
  view.path_ = std::move(path);
  // The size is asked once, before source is moved away, and bounds later reads through the view.
  view.viewSize_ = source->Size();
  view.base_ = std::make_shared<Base>();
  view.base_->source = std::move(source);
  return view;
}

namespace {

class HeldBytes final : public ByteSource {
 public:
  explicit HeldBytes(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  uint64_t Size() const override { return bytes_.size(); }
  Result<Done> ReadAt(uint64_t offset, std::span<uint8_t> out) override {
    // There is no bounds check here; PieceAt and ReadExact keep each request within the view size
    // taken from Size().
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
    return Done{};
  }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace

File File::FromBytes(std::vector<uint8_t> bytes, std::string path) {
  return FromSource(std::make_shared<HeldBytes>(std::move(bytes)), std::move(path));
}

Result<std::optional<std::vector<uint8_t>>> ReadAttributeBytes(const std::string& path,
                                                               const std::string& attribute) {
  std::vector<uint8_t> bytes;
  const platform::IoStatus read = platform::CurrentDisk().ReadAttribute(
      path, attribute, platform::kMaxAttributeSize, &bytes);
  // A missing attribute is a success holding nothing, distinct from an attribute that exists and
  // is empty, which gives an empty vector.
  if (read.code == platform::Errc::kNotFound) return std::optional<std::vector<uint8_t>>();
  if (!read.ok())
    return Fail(ioErr, platform::ShownAttribute(path, attribute) + ": " + platform::Describe(read));
  return std::optional<std::vector<uint8_t>>(std::move(bytes));
}

File::Piece File::RangePieceAt(uint64_t offset) const {
  if (!hasRanges_) {
    // A plain file's end is not looked up here, so the piece runs to the top of the 64-bit range
    // and the end shows only when a read comes back empty.
    if (base_ == nullptr) return {offset, UINT64_MAX - offset};
    if (offset >= viewSize_) return {0, 0};
    return {offset, viewSize_ - offset};
  }
  if (offset >= viewSize_) return {0, 0};
  // The last range that starts at or before offset (ranges of no length share a start).
  const auto after = std::upper_bound(starts_.begin(), starts_.end(), offset);
  // Subtracting one is valid because the first start is 0 and offset lies below the view size, so
  // at least one range starts at or before it. With starts 0, 100, 100 and lengths 100, 0, 50,
  // offset 120 gives index 2, 20 bytes in, with 30 left.
  const std::size_t i = static_cast<std::size_t>(after - starts_.begin()) - 1;
  const uint64_t within = offset - starts_[i];
  return {ranges_[i].offset + within, ranges_[i].length - within};
}

// With first 16, take 2048 and every 2352, offset 5000 falls in block 2, 904 bytes in, so it lies
// at 16 + 4704 + 904 = 5624. The piece stops after 1144 bytes, where the block's taken bytes end
// and skipped ones follow.
File::Piece File::PieceAt(uint64_t offset) const {
  Piece piece = RangePieceAt(offset);
  if (!hasStride_ || piece.length == 0) return piece;
  const uint64_t block = piece.at / stride_.take;
  const uint64_t within = piece.at % stride_.take;
  return {stride_.first + block * stride_.every + within,
          std::min(piece.length, stride_.take - within)};
}

// Failures come back two ways: a disk error as the returned status, a source's error through
// failed with an ok status. Callers must look at both. A source delivers the full length or fails,
// whereas the disk may deliver less.
platform::IoStatus File::ReadPiece(uint64_t at, uint8_t* out, std::size_t length,
                                   std::size_t* got, Error* failed) const {
  if (base_ != nullptr && base_->source != nullptr) {
    auto read = base_->source->ReadAt(at, std::span<uint8_t>(out, length));
    if (!read.ok()) {
      *failed = std::move(read).error();
      *got = 0;
      return {};
    }
    *got = length;
    return {};
  }
  return Disk().ReadAt(base_ != nullptr ? base_->id : id_, at, out, length, got);
}

Error File::IoError(const char* what, const platform::IoStatus& status) const {
  // A full disk gets its own code whatever the caller was doing, so callers need not test for it.
  if (status.code == platform::Errc::kNoSpace)
    return FailAbout(dskFulErr, path_, "write failed: the disk is full");
  std::string reason = what;
  if (!status.ok()) reason += " (" + platform::Describe(status) + ")";
  return FailAbout(ioErr, path_, reason);
}

Result<uint64_t> File::Size() {
  // A view's size was fixed when it was made; a plain file is asked each time, as writes can
  // lengthen it.
  if (base_ != nullptr) return viewSize_;
  uint64_t size = 0;
  const platform::IoStatus sized = Disk().Size(id_, &size);
  if (!sized.ok()) return IoError("its length cannot be read", sized);
  return size;
}

// The file's end is not checked here; a position past it makes the next non-empty read fail with
// eofErr.
Status File::Seek(uint64_t offset) {
  if (offset > static_cast<uint64_t>(INT64_MAX))
    return IoError("cannot move to the position asked for", {});
  position_ = offset;
  return Ok();
}

Result<uint64_t> File::Tell() { return position_; }

// Crosses pieces and short disk reads alike by asking again from the new position. After a failure
// the position stays behind the bytes already delivered, and the contents of out are incomplete.
Status File::ReadExact(std::span<uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const Piece piece = PieceAt(position_);
    const auto want = static_cast<std::size_t>(std::min<uint64_t>(out.size() - done, piece.length));
    std::size_t got = 0;
    if (want != 0) {
      Error failed{noErr, {}};
      const platform::IoStatus read = ReadPiece(piece.at, out.data() + done, want, &got, &failed);
      // The reason, not the code, marks a source's failure, and it is passed on unchanged because
      // it already describes the trouble.
      if (!failed.reason.empty()) return failed;
      if (!read.ok()) return IoError("read error", read);
    }
    position_ += got;
    done += got;
    // No progress means the end: either the piece was empty, so nothing was asked for, or the disk
    // returned no bytes. Without this the loop would never finish.
    if (got == 0) return FailAbout(eofErr, path_, "the file ends before the bytes asked for");
  }
  return Ok();
}

Status File::ReadExactAt(uint64_t offset, std::span<uint8_t> out) {
  MOVIE_TRY(Seek(offset));
  return ReadExact(out);
}

Status File::WriteAll(std::span<const uint8_t> bytes) {
  // This comes before the view test, so writing nothing succeeds on a view too.
  if (bytes.empty()) return Ok();
  if (base_ != nullptr) return IoError("is read in place and never written", {});
  const platform::IoStatus written = Disk().WriteAt(id_, position_, bytes.data(), bytes.size());
  if (!written.ok()) return IoError("write failed (the disk may be full)", written);
  position_ += bytes.size();
  return Ok();
}

Status File::Flush() { return Ok(); }

Status File::Sync() {
  if (base_ != nullptr) return Ok();
  const platform::IoStatus synced = Disk().Sync(id_);
  if (!synced.ok()) return IoError("could not be made durable on the disk", synced);
  return Ok();
}

// The target is written through its own handle and position, so out must be a plain file open for
// writing. Both positions advance by what was really copied, even when a step ends in a fault.
Status File::CopyTo(uint64_t offset, uint64_t length, File& out, std::size_t blockSize,
                    const std::function<void(uint64_t)>& advanced) {
  platform::CopyOptions options;
  options.blockSize = blockSize;
  options.advanced = advanced;
  // Bytes from a source, and sectors of a stride (a copy of their own each would cost a buffer
  // and a few calls every 2 KiB), go through one buffer.
  if (base_ != nullptr && (base_->source != nullptr || hasStride_))
    return CopyThroughBuffer(offset, length, out, blockSize, advanced);
  // One copy per stretch of the file on disk: a file read in place from ranges of another
  // copies each range in turn.
  for (uint64_t done = 0; done < length;) {
    const Piece piece = PieceAt(offset + done);
    const uint64_t step = std::min(length - done, piece.length);
    // Catches the end of a view; a plain file's piece has no known end, so there the copy itself
    // reports kSourceEnded.
    if (step == 0) return FailAbout(eofErr, path_, "the file ends before the bytes asked for");
    const platform::FileId from = base_ != nullptr ? base_->id : id_;
    const platform::CopyOutcome outcome =
        platform::CopyBetween(Disk(), from, piece.at, out.id_, out.position_, step, options);
    out.position_ += outcome.copied;
    done += outcome.copied;
    position_ = offset + done;
    switch (outcome.fault) {
      // This continue resumes the enclosing loop with the next stretch, while the break for a
      // write fault leaves the switch and reaches the error below, reported under out's name.
      case platform::CopyFault::kNone: continue;
      case platform::CopyFault::kRead: return IoError("read error", outcome.status);
      case platform::CopyFault::kSourceEnded:
        return FailAbout(eofErr, path_, "the file ends before the bytes asked for");
      case platform::CopyFault::kWrite: break;
    }
    return out.IoError("write failed (the disk may be full)", outcome.status);
  }
  return Ok();
}

Status File::CopyThroughBuffer(uint64_t offset, uint64_t length, File& out, std::size_t blockSize,
                               const std::function<void(uint64_t)>& advanced) {
  // At least one byte for any non-empty copy, even with a blockSize of 0, since an empty buffer
  // would never advance the loop.
  std::vector<uint8_t> buffer(
      static_cast<std::size_t>(std::min<uint64_t>(length, std::max<std::size_t>(blockSize, 1))));
  // As CopyBetween does, the write-back of each step copied is started once it is written.
  const uint64_t step = platform::CopyOptions().step;
  uint64_t unsent = out.position_;  // where the bytes not yet handed to the write-back start
  for (uint64_t done = 0; done < length;) {
    const auto n = static_cast<std::size_t>(std::min<uint64_t>(length - done, buffer.size()));
    MOVIE_TRY(ReadExactAt(offset + done, std::span<uint8_t>(buffer.data(), n)));
    MOVIE_TRY(out.WriteAll(std::span<const uint8_t>(buffer.data(), n)));
    done += n;
    // The second condition hands over the tail, which is usually shorter than a full step.
    if (out.position_ - unsent >= step || done == length) {
      const platform::IoStatus started =
          Disk().StartWriteBack(out.id_, unsent, out.position_ - unsent);
      if (!started.ok()) return out.IoError("write failed (the disk may be full)", started);
      unsent = out.position_;
    }
    if (advanced) advanced(n);
  }
  return Ok();
}

Status File::Close() {
  base_.reset();
  if (id_ == platform::kNoFile) return Ok();
  // The handle is given up before the result is known, so the destructor does not close it again
  // after a failure. Some systems report a delayed write error only at this point, hence the
  // wording of the reason.
  const platform::IoStatus closed = Disk().Close(std::exchange(id_, platform::kNoFile));
  if (!closed.ok()) return IoError("write failed (the disk may be full)", closed);
  return Ok();
}

// Closing comes before removal because some systems refuse to delete an open file. An empty path_
// means that nothing was created or that TakeBack gave the file up.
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

// Sync needs the open handle, so it goes first; if it fails, the file stays open and the
// destructor closes and removes it.
Status PendingFile::Finish() {
  MOVIE_TRY(file_.Sync());
  return file_.Close();
}

// Call it after Finish. A failed rename leaves placed_ false, so the destructor still removes the
// temporary file.
Status PendingFile::PutInPlace(bool replace) {
  if (replace) {
    MOVIE_TRY(MoveOntoFile(path_, target_));
  } else {
    // The disk checks for an existing target as part of the rename, so no separate test is made
    // beforehand.
    const platform::IoStatus moved = Disk().RenameNoReplace(path_, target_);
    if (moved.code == platform::Errc::kExists)
      return About(target_, Fail(dupFNErr, InTheWay(BaseName(target_))));
    if (!moved.ok())
      return FailAbout(ioErr, target_, "cannot be put in place (" +
                             platform::Describe(moved) + ")");
  }
  placed_ = true;
  return Ok();
}

// Clearing path_ keeps the destructor away from the temporary name, which the rename has already
// vacated. An older file that PutInPlace replaced does not come back.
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
  // A file that is already gone counts as deleted, so cleanup can be repeated.
  if (removed.ok() || removed.code == platform::Errc::kNotFound) return Ok();
  return FailAbout(ioErr, path, "cannot be deleted (" + platform::Describe(removed) + ")");
}

Status SetMacModificationDate(const std::string& path, uint32_t macSeconds) {
  // The span is 24107 days of 86400 seconds: 66 years with 17 leap days. The date is widened to
  // signed 64 bits before subtracting, so one before 1970 becomes negative instead of wrapping; 0
  // gives -2082844800.
  constexpr int64_t kSecondsFrom1904To1970 = 2082844800;
  const platform::IoStatus set = platform::CurrentDisk().SetModifiedTime(
      path, static_cast<int64_t>(macSeconds) - kSecondsFrom1904To1970);
  if (set.ok()) return Ok();
  return FailAbout(ioErr, path, "its modification date could not be set (" +
                         platform::Describe(set) + ")");
}

Status MoveOntoFile(const std::string& from, const std::string& to) {
  const platform::IoStatus moved = Disk().RenameReplace(from, to);
  if (!moved.ok())
    return FailAbout(ioErr, to, "cannot be put in place of the older file (" +
                           platform::Describe(moved) + ")");
  return Ok();
}

}  // namespace movie
