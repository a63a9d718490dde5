// A test double of the platform's Disk: the system's own, except that the Nth call of a kind can
// fail with a given code (a full disk, say), or the run can stop there as a kill would: that
// call and every later one fail with kStopped and change nothing, so what is on disk afterwards
// is what a kill at that instant leaves. Counting the calls of a clean run first lets a test
// sweep every step.
#ifndef KESTRUNE_TESTS_PLATFORM_FAULT_DISK_H
#define KESTRUNE_TESTS_PLATFORM_FAULT_DISK_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "disk.h"

namespace platform_test {

enum class Step {
  kCreate, kRead, kWrite, kSync, kSyncFolder, kRename, kRemove, kCopy, kWriteBack, kClone,
  kReadAttribute,    // an attribute's size or bytes
  kRemoveAttribute,
  kCount
};

class FaultDisk final : public platform::Disk {
 public:
  // Puts itself in use; the destructor puts back what was in use before.
  FaultDisk();
  ~FaultDisk() override;
  FaultDisk(const FaultDisk&) = delete;
  FaultDisk& operator=(const FaultDisk&) = delete;

  // The nth call (from 1) of the step fails with code and does nothing.
  void FailAt(Step step, int n, platform::Errc code);
  // The run stops at the nth call of the step: it and every later call fail.
  void StopAt(Step step, int n);
  // From the nth call (from 1) of the step on, every call fails with code, as on a disk that
  // stays full.
  void FailFrom(Step step, int n, platform::Errc code);
  // The file at path cannot be opened at all (kDenied), or only for reading, as on read-only
  // media; opens of it are counted either way.
  void RefuseOpen(const std::string& path);
  void FailOpenForWriting(const std::string& path);
  // Opens of the file at path so far, and those for writing.
  int Opens(const std::string& path) const;
  int OpensForWriting(const std::string& path) const;
  // The nth write (from 1) reports success and writes nothing, as a disk that loses a write.
  void LoseWriteAt(int n) { loseWriteAt_ = n; }
  // From now on the kernel copies nothing, as on Windows: every byte goes through the buffers.
  void RefuseKernelCopy() { refuseKernelCopy_ = true; }
  // Runs the action just before the nth call (from 1) of the step goes through, as another
  // process acting at that instant would.
  void Before(Step step, int n, std::function<void()> action) {
    beforeStep_ = step;
    beforeAt_ = n;
    before_ = std::move(action);
  }
  // From now on no file's name resolves to its canonical path (folders' still do), as under Wine
  // for some long names.
  void ForgetCanonicalFilePaths() { noCanonicalFilePaths_ = true; }
  // From now on the files are on a file system that shares blocks of `block` bytes, as XFS and
  // Btrfs do: a clone of whole blocks copies them (a kClone transfer, no read or write), one of
  // anything else is refused as the kernel refuses it and counted in misplacedClones(). Without
  // it the system's own file system answers.
  void ShareBlocks(uint64_t block) { sharedBlock_ = block; }
  // From now on the file system tells its block size but refuses every clone, as ext4 does.
  void RefuseClones() { refuseClones_ = true; }
  int misplacedClones() const { return misplacedClones_; }
  // Calls of the step so far.
  int Count(Step step) const { return counts_[static_cast<std::size_t>(step)]; }
  bool stopped() const { return stopped_; }

  // One read, write, kernel copy, clone or write-back start that went through: where in its file
  // (the destination's for a copy or clone), how many bytes, and the memory it used (0 for
  // none).
  struct Transfer {
    Step step;
    platform::FileId file;
    uint64_t offset;
    uint64_t size;
    std::uintptr_t memory;
  };
  const std::vector<Transfer>& transfers() const { return transfers_; }

  platform::IoStatus Open(const std::string& path, platform::OpenMode mode,
                          platform::FileId* file) override;
  platform::IoStatus ReadAt(platform::FileId file, uint64_t offset, void* out, std::size_t size,
                            std::size_t* got) override;
  platform::IoStatus WriteAt(platform::FileId file, uint64_t offset, const void* bytes,
                             std::size_t size) override;
  platform::IoStatus Size(platform::FileId file, uint64_t* size) override;
  platform::IoStatus Truncate(platform::FileId file, uint64_t size) override;
  platform::IoStatus Sync(platform::FileId file) override;
  platform::IoStatus StartWriteBack(platform::FileId file, uint64_t offset,
                                    uint64_t length) override;
  platform::IoStatus Close(platform::FileId file) override;
  platform::IoStatus CopyRange(platform::FileId in, uint64_t inOffset, platform::FileId out,
                               uint64_t outOffset, uint64_t length, uint64_t* copied) override;
  uint64_t CloneBlock(platform::FileId file) override;
  platform::IoStatus CloneRange(platform::FileId in, uint64_t inOffset, platform::FileId out,
                                uint64_t outOffset, uint64_t length, bool* cloned) override;
  platform::IoStatus RenameNoReplace(const std::string& from, const std::string& to) override;
  platform::IoStatus RenameReplace(const std::string& from, const std::string& to) override;
  platform::IoStatus Remove(const std::string& path) override;
  platform::IoStatus RemoveFolder(const std::string& path) override;
  platform::EntryKind Kind(const std::string& path) override;
  platform::EntryKind TargetKind(const std::string& path) override;
  platform::IoStatus List(const std::string& folder, std::vector<std::string>* names) override;
  bool IsTerminal(std::FILE* stream) override;
  platform::IoStatus MakeFolder(const std::string& path) override;
  platform::IoStatus SyncFolder(const std::string& folder) override;
  platform::IoStatus SetModifiedTime(const std::string& path, int64_t unixSeconds) override;
  std::optional<std::string> CanonicalPath(const std::string& path) override;
  platform::IoStatus AttributeSize(const std::string& path, const std::string& attribute,
                                   uint64_t* size) override;
  platform::IoStatus ReadAttribute(const std::string& path, const std::string& attribute,
                                   uint64_t cap, std::vector<uint8_t>* bytes) override;
  platform::IoStatus RemoveAttribute(const std::string& path,
                                     const std::string& attribute) override;

 private:
  // Counts a call of the step; the status it must fail with, or ok to go on.
  platform::IoStatus Enter(Step step);

  platform::Disk& real_;
  platform::Disk* previous_;
  std::array<int, static_cast<std::size_t>(Step::kCount)> counts_{};
  Step failStep_ = Step::kCount;
  int failAt_ = 0;
  platform::Errc failCode_ = platform::Errc::kOther;
  Step stopStep_ = Step::kCount;
  int stopAt_ = 0;
  bool stopped_ = false;
  bool refuseKernelCopy_ = false;
  bool failFrom_ = false;
  std::vector<std::string> unopenable_, readOnly_;
  std::vector<std::pair<std::string, bool>> opens_;  // path, and whether for writing
  uint64_t sharedBlock_ = 0;
  bool refuseClones_ = false;
  int misplacedClones_ = 0;
  int loseWriteAt_ = 0;
  Step beforeStep_ = Step::kCount;
  int beforeAt_ = 0;
  std::function<void()> before_;
  bool noCanonicalFilePaths_ = false;
  std::vector<Transfer> transfers_;
};

}  // namespace platform_test

#endif
