/*
 * Stands in for the native disk while a test runs, and makes chosen operations fail, stop, lose
 * their bytes or be refused. Calls that count as a step first go through Enter, which numbers them
 * and decides whether they reach the real disk. Reads, writes, copies, clones and write-backs that
 * get through are also recorded, so that a test can check their offsets, sizes and order. Once a
 * stop is reached it stays in force, and later steps fail as they would for a killed run.
 */
#include "fault_disk.h"

#include <utility>

namespace platform_test {

using platform::Errc;
using platform::IoStatus;

// Calls go to the native disk and not to the one replaced, so a second FaultDisk does not pass
// through the first.
FaultDisk::FaultDisk()
    : real_(platform::NativeDisk()), previous_(platform::ReplaceDiskForTesting(this)) {}

// Puts back the disk found at construction, so nested ones must go in the reverse of the order
// they came.
FaultDisk::~FaultDisk() { platform::ReplaceDiskForTesting(previous_); }

// Calls are numbered from 1 within their step. One failure is held at a time: a second call
// replaces the first.
void FaultDisk::FailAt(Step step, int n, Errc code) {
  failStep_ = step;
  failAt_ = n;
  failCode_ = code;
}

// Unlike a failure, a stop is not confined to its step: from the nth call of this one on, every
// other step fails too.
void FaultDisk::StopAt(Step step, int n) {
  stopStep_ = step;
  stopAt_ = n;
}

// With n = 2 the first call passes, and the second and all later ones fail.
void FaultDisk::FailFrom(Step step, int n, Errc code) {
  FailAt(step, n, code);
  failFrom_ = true;
}

// Paths are compared as text, so they must be spelled just as the code under test spells them.
void FaultDisk::RefuseOpen(const std::string& path) { unopenable_.push_back(path); }
void FaultDisk::FailOpenForWriting(const std::string& path) { readOnly_.push_back(path); }

// Counts attempts, those that were refused or failed included.
int FaultDisk::Opens(const std::string& path) const {
  int n = 0;
  for (const auto& [opened, writing] : opens_) n += opened == path ? 1 : 0;
  return n;
}

int FaultDisk::OpensForWriting(const std::string& path) const {
  int n = 0;
  for (const auto& [opened, writing] : opens_) n += opened == path && writing ? 1 : 0;
  return n;
}

IoStatus FaultDisk::Enter(Step step) {
  // The count grows before anything is decided, so failed and refused calls have numbers too.
  const int n = ++counts_[static_cast<std::size_t>(step)];
  // The stop is looked at before the failure, so where both name the same call the stop wins.
  if (step == stopStep_ && n == stopAt_) stopped_ = true;
  if (stopped_) return {Errc::kStopped, "the run was stopped here"};
  if (step == failStep_ && (n == failAt_ || (failFrom_ && n > failAt_))) return {failCode_, ""};
  // The hook is taken out before it runs, so it runs once and may use this disk itself without
  // setting itself off again. It comes before the real operation, which then finds whatever the
  // hook changed.
  if (step == beforeStep_ && n == beforeAt_ && before_) std::exchange(before_, nullptr)();
  return {};
}

IoStatus FaultDisk::Open(const std::string& path, platform::OpenMode mode,
                         platform::FileId* file) {
  *file = platform::kNoFile;
  const bool writing = mode != platform::OpenMode::kRead;
  opens_.emplace_back(path, writing);
  for (const std::string& refused : unopenable_)
    if (refused == path) return {Errc::kDenied, "refused by the test"};
  for (const std::string& readOnly : readOnly_)
    if (readOnly == path && writing) return {Errc::kDenied, "a read-only file"};
  // Only creating a file counts as a step. Other opens have no number to fail at, and just the
  // stop or a refused path holds them back.
  if (mode == platform::OpenMode::kCreateNew) {
    IoStatus status = Enter(Step::kCreate);
    if (!status.ok()) return status;
  } else if (stopped_) {
    return {Errc::kStopped, "the run was stopped here"};
  }
  return real_.Open(path, mode, file);
}

IoStatus FaultDisk::ReadAt(platform::FileId file, uint64_t offset, void* out, std::size_t size,
                           std::size_t* got) {
  *got = 0;
  IoStatus status = Enter(Step::kRead);
  if (!status.ok()) return status;
  // The size is what was asked for, not what arrived. The buffer's address is kept so that a test
  // can check its place within a page.
  transfers_.push_back({Step::kRead, file, offset, size, reinterpret_cast<std::uintptr_t>(out)});
  return real_.ReadAt(file, offset, out, size, got);
}

IoStatus FaultDisk::WriteAt(platform::FileId file, uint64_t offset, const void* bytes,
                            std::size_t size) {
  IoStatus status = Enter(Step::kWrite);
  if (!status.ok()) return status;
  transfers_.push_back({Step::kWrite, file, offset, size, reinterpret_cast<std::uintptr_t>(bytes)});
  // A lost write reports success and is recorded, yet nothing reaches the file. Enter has already
  // counted this call, so the count is its own number.
  if (Count(Step::kWrite) == loseWriteAt_) return platform::IoOk();
  return real_.WriteAt(file, offset, bytes, size);
}

IoStatus FaultDisk::Size(platform::FileId file, uint64_t* size) {
  // Asking the size is no step: a stop refuses it, but no failure can be set for it.
  if (stopped_) return {Errc::kStopped, "the run was stopped here"};
  return real_.Size(file, size);
}

IoStatus FaultDisk::Truncate(platform::FileId file, uint64_t size) {
  // Shares its numbers with WriteAt and SetModifiedTime: after one write, a truncation is write
  // number 2.
  IoStatus status = Enter(Step::kWrite);
  return status.ok() ? real_.Truncate(file, size) : status;
}

IoStatus FaultDisk::Sync(platform::FileId file) {
  IoStatus status = Enter(Step::kSync);
  return status.ok() ? real_.Sync(file) : status;
}

IoStatus FaultDisk::StartWriteBack(platform::FileId file, uint64_t offset, uint64_t length) {
  IoStatus status = Enter(Step::kWriteBack);
  if (!status.ok()) return status;
  transfers_.push_back({Step::kWriteBack, file, offset, length, 0});
  return real_.StartWriteBack(file, offset, length);
}

IoStatus FaultDisk::Close(platform::FileId file) {
  // A killed process has its files closed too; only the report differs.
  IoStatus closed = real_.Close(file);
  if (stopped_) return {Errc::kStopped, "the run was stopped here"};
  return closed;
}

IoStatus FaultDisk::CopyRange(platform::FileId in, uint64_t inOffset, platform::FileId out,
                              uint64_t outOffset, uint64_t length, uint64_t* copied) {
  *copied = 0;
  IoStatus status = Enter(Step::kCopy);
  // A refusal is a success with nothing copied, which sends the copy loop to its buffer. It comes
  // after Enter, so the request is still counted.
  if (!status.ok() || refuseKernelCopy_) return status;
  status = real_.CopyRange(in, inOffset, out, outOffset, length, copied);
  // Records the bytes the kernel really copied, which may be fewer than were asked for.
  if (*copied != 0) transfers_.push_back({Step::kCopy, out, outOffset, *copied, 0});
  return status;
}

uint64_t FaultDisk::CloneBlock(platform::FileId file) {
  // A block size set by the test makes any file system look as if it shared blocks.
  return sharedBlock_ != 0 ? sharedBlock_ : real_.CloneBlock(file);
}

IoStatus FaultDisk::CloneRange(platform::FileId in, uint64_t inOffset, platform::FileId out,
                               uint64_t outOffset, uint64_t length, bool* cloned) {
  *cloned = false;
  IoStatus status = Enter(Step::kClone);
  // As with the kernel copy, a refusal is a success with cloned left false, and it has been
  // counted.
  if (!status.ok() || refuseClones_) return status;
  if (sharedBlock_ == 0) {
    status = real_.CloneRange(in, inOffset, out, outOffset, length, cloned);
  } else if (inOffset % sharedBlock_ != 0 || outOffset % sharedBlock_ != 0 ||
             length % sharedBlock_ != 0 || length == 0) {
    // A request off the blocks is counted and not carried out. In blocks of 4096, offsets of 8192
    // with a length of 4000 are such a request.
    ++misplacedClones_;
  } else {
    // The bytes arrive as a clone leaves them, beyond the reach of the read and write steps.
    std::vector<unsigned char> bytes(static_cast<std::size_t>(length));
    std::size_t got = 0;
    status = real_.ReadAt(in, inOffset, bytes.data(), bytes.size(), &got);
    if (!status.ok() || got != bytes.size()) return status;  // past the source's end: refused
    status = real_.WriteAt(out, outOffset, bytes.data(), bytes.size());
    *cloned = status.ok();
  }
  // Only a clone that was made is recorded, so adding up the transfers does not count bytes that
  // were then copied instead.
  if (*cloned) transfers_.push_back({Step::kClone, out, outOffset, length, 0});
  return status;
}

IoStatus FaultDisk::RenameNoReplace(const std::string& from, const std::string& to) {
  // Both kinds of rename draw on one count, so a test numbers them together in the order they
  // happen.
  IoStatus status = Enter(Step::kRename);
  return status.ok() ? real_.RenameNoReplace(from, to) : status;
}

IoStatus FaultDisk::RenameReplace(const std::string& from, const std::string& to) {
  IoStatus status = Enter(Step::kRename);
  return status.ok() ? real_.RenameReplace(from, to) : status;
}

IoStatus FaultDisk::Remove(const std::string& path) {
  IoStatus status = Enter(Step::kRemove);
  return status.ok() ? real_.Remove(path) : status;
}

// Looking at names is no step and goes on working after a stop, so a test can still see what the
// stopped run left.
platform::EntryKind FaultDisk::Kind(const std::string& path) { return real_.Kind(path); }

platform::EntryKind FaultDisk::TargetKind(const std::string& path) {
  return real_.TargetKind(path);
}

IoStatus FaultDisk::List(const std::string& folder, std::vector<std::string>* names) {
  return real_.List(folder, names);
}

bool FaultDisk::IsTerminal(std::FILE* stream) { return real_.IsTerminal(stream); }

IoStatus FaultDisk::RemoveFolder(const std::string& path) {
  // Files and folders removed are numbered together.
  IoStatus status = Enter(Step::kRemove);
  return status.ok() ? real_.RemoveFolder(path) : status;
}

IoStatus FaultDisk::MakeFolder(const std::string& path) {
  // A folder made counts like a file created: after one folder, the first new file is creation
  // number 2.
  IoStatus status = Enter(Step::kCreate);
  return status.ok() ? real_.MakeFolder(path) : status;
}

IoStatus FaultDisk::SyncFolder(const std::string& folder) {
  IoStatus status = Enter(Step::kSyncFolder);
  return status.ok() ? real_.SyncFolder(folder) : status;
}

std::optional<std::string> FaultDisk::CanonicalPath(const std::string& path) {
  // Only files lose their canonical path. Folders still get theirs, so a caller can fall back on
  // the folder.
  if (noCanonicalFilePaths_ && real_.Kind(path) == platform::EntryKind::kFile) return std::nullopt;
  return real_.CanonicalPath(path);
}

IoStatus FaultDisk::SetModifiedTime(const std::string& path, int64_t unixSeconds) {
  IoStatus status = Enter(Step::kWrite);
  return status.ok() ? real_.SetModifiedTime(path, unixSeconds) : status;
}

IoStatus FaultDisk::AttributeSize(const std::string& path, const std::string& attribute,
                                  uint64_t* size) {
  *size = 0;
  // Asking the size and reading the bytes share one count, so after one size query the read is
  // number 2.
  IoStatus status = Enter(Step::kReadAttribute);
  return status.ok() ? real_.AttributeSize(path, attribute, size) : status;
}

IoStatus FaultDisk::ReadAttribute(const std::string& path, const std::string& attribute,
                                  uint64_t cap, std::vector<uint8_t>* bytes) {
  bytes->clear();
  IoStatus status = Enter(Step::kReadAttribute);
  return status.ok() ? real_.ReadAttribute(path, attribute, cap, bytes) : status;
}

IoStatus FaultDisk::RemoveAttribute(const std::string& path, const std::string& attribute) {
  IoStatus status = Enter(Step::kRemoveAttribute);
  return status.ok() ? real_.RemoveAttribute(path, attribute) : status;
}

}  // namespace platform_test
