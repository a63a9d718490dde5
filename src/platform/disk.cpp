// The parts of the file interface that are the same on every system: which Disk is in use, the
// case-insensitive lookup, and paths.
#include "disk.h"

#include <algorithm>
#include <cstdint>

#include "text.h"

namespace platform {
namespace {

Disk* replacement = nullptr;

std::size_t LastSeparator(const std::string& path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (IsPathSeparator(path[i - 1])) return i - 1;
  }
  return std::string::npos;
}

}  // namespace

Disk& CurrentDisk() { return replacement ? *replacement : NativeDisk(); }

Disk* ReplaceDiskForTesting(Disk* disk) {
  Disk* previous = replacement;
  replacement = disk;
  return previous;
}

std::optional<std::string> Disk::FindNoCase(const std::string& folder, const std::string& name) {
  if (Exists(JoinPath(folder, name))) return name;
  std::vector<std::string> found = FindAllNoCase(folder, name);
  if (found.empty()) return std::nullopt;
  return found.front();
}

std::vector<std::string> Disk::FindAllNoCase(const std::string& folder, const std::string& name) {
  std::vector<std::string> names;
  if (!List(folder, &names).ok()) {
    if (Exists(JoinPath(folder, name))) return {name};
    return {};
  }
  std::vector<std::string> found;
  bool exact = false;
  for (const std::string& entry : names) {
    if (entry == name) {
      exact = true;
    } else if (EqualFolded(entry, name)) {
      found.push_back(entry);
    }
  }
  std::sort(found.begin(), found.end());
  if (exact) found.insert(found.begin(), name);
  return found;
}

namespace {

// The unit the page cache and unbuffered transfers work in.
constexpr uint64_t kPage = 4096;

// A buffer whose block starts at a given offset within a page, allocated once per copy.
class PageBuffer {
 public:
  explicit PageBuffer(std::size_t blockSize)
      : block_(static_cast<std::size_t>((blockSize + kPage - 1) / kPage * kPage)) {}

  std::size_t block() const { return block_; }
  // Where bytes that sit at `offset` of their file go, so that they keep their place in a page.
  unsigned char* At(uint64_t offset) {
    if (storage_.empty()) storage_.resize(block_ + 2 * kPage);
    const auto base = reinterpret_cast<std::uintptr_t>(storage_.data());
    const std::uintptr_t aligned = (base + kPage - 1) / kPage * kPage;
    return reinterpret_cast<unsigned char*>(aligned + offset % kPage);
  }

 private:
  std::size_t block_;
  std::vector<unsigned char> storage_;
};

// Copies through the buffer: the first block ends on a page of the source, every later one is
// whole pages.
CopyOutcome CopyThroughBuffer(Disk& disk, FileId in, uint64_t inOffset, FileId out,
                              uint64_t outOffset, uint64_t length, PageBuffer& buffer) {
  CopyOutcome outcome;
  while (outcome.copied < length) {
    const uint64_t from = inOffset + outcome.copied;
    const uint64_t room = buffer.block() - from % kPage;
    const auto want = static_cast<std::size_t>(std::min<uint64_t>(length - outcome.copied, room));
    unsigned char* bytes = buffer.At(from);
    std::size_t got = 0;
    outcome.status = disk.ReadAt(in, from, bytes, want, &got);
    if (!outcome.ok()) {
      outcome.fault = CopyFault::kRead;
      return outcome;
    }
    if (got != want) {
      outcome.status = {Errc::kOther, "the source ends before the bytes to copy"};
      outcome.fault = CopyFault::kSourceEnded;
      return outcome;
    }
    outcome.status = disk.WriteAt(out, outOffset + outcome.copied, bytes, got);
    if (!outcome.ok()) {
      outcome.fault = CopyFault::kWrite;
      return outcome;
    }
    outcome.copied += got;
  }
  return outcome;
}

}  // namespace

CopyOutcome CopyBetween(Disk& disk, FileId in, uint64_t inOffset, FileId out, uint64_t outOffset,
                        uint64_t length, const CopyOptions& options) {
  CopyOutcome outcome;
  PageBuffer buffer(options.blockSize == 0 ? 1 : options.blockSize);
  // Whole pages of the source a step, so that the buffer's reads stay on pages from one step to
  // the next: the first step ends on a page.
  const uint64_t step = std::max<uint64_t>((options.step + kPage - 1) / kPage * kPage, kPage);
  // The kernel copies pages: bytes that would land at another place within a page (the unpack's
  // 128-byte shift) go faster through the buffer.
  bool inKernel = options.inKernel && inOffset % kPage == outOffset % kPage;
  while (outcome.copied < length) {
    const uint64_t from = inOffset + outcome.copied, to = outOffset + outcome.copied;
    const uint64_t want = std::min(length - outcome.copied, step - from % kPage);
    uint64_t moved = 0;
    if (inKernel) {
      outcome.status = disk.CopyRange(in, from, out, to, want, &moved);
      if (!outcome.ok()) {
        outcome.copied += moved;
        outcome.fault = CopyFault::kWrite;
        return outcome;
      }
      // Once the kernel cannot, it cannot for the rest of these files either.
      if (moved < want) inKernel = false;
    }
    if (moved < want) {
      CopyOutcome rest =
          CopyThroughBuffer(disk, in, from + moved, out, to + moved, want - moved, buffer);
      moved += rest.copied;
      if (!rest.ok()) {
        rest.copied = outcome.copied + moved;
        return rest;
      }
    }
    if (options.writeBehind) {
      outcome.status = disk.StartWriteBack(out, to, moved);
      if (!outcome.ok()) {
        outcome.copied += moved;
        outcome.fault = CopyFault::kWrite;
        return outcome;
      }
    }
    outcome.copied += moved;
    if (options.advanced) options.advanced(moved);
  }
  return outcome;
}

std::size_t CharacterBoundary(const std::string& name, std::size_t at) {
  if (at >= name.size()) return name.size();
  // A byte 10xxxxxx continues a UTF-8 character.
  while (at > 0 && (static_cast<unsigned char>(name[at]) & 0xC0) == 0x80) --at;
  return at;
}

std::string TemporaryNameBeside(const std::string& target, const std::string& suffix) {
  const std::string name = BaseName(target);
  uint32_t hash = 2166136261u;
  for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(hash));
  const std::string stem = name.substr(0, CharacterBoundary(name, kTemporaryStemLength));
  return JoinPath(DirectoryName(target), stem + "." + digits + suffix);
}

IoStatus CreateNumbered(Disk& disk, const std::string& base, FileId* file, std::string* made) {
  constexpr int kMaxNumberedNames = 100;
  for (int attempt = 1; attempt <= kMaxNumberedNames; ++attempt) {
    std::string name = base;
    if (attempt > 1) name += "-" + std::to_string(attempt);
    const IoStatus status = disk.Open(name, OpenMode::kCreateNew, file);
    if (status.code == Errc::kExists) continue;
    if (status.ok()) *made = std::move(name);
    return status;
  }
  return {Errc::kExists, "every temporary name beside it is taken"};
}

IoStatus WriteFileFrom(Disk& disk, const std::string& target, const std::string& source,
                       uint64_t inOffset, uint64_t length, bool replace) {
  FileId out = kNoFile;
  std::string temporary;
  IoStatus status =
      CreateNumbered(disk, TemporaryNameBeside(target, ".kestrune-unpack"), &out, &temporary);
  if (!status.ok()) return status;
  FileId in = kNoFile;
  status = disk.Open(source, OpenMode::kRead, &in);
  if (status.ok()) {
    const CopyOutcome outcome = CopyBetween(disk, in, inOffset, out, 0, length);
    status = outcome.status;
    if (status.ok() && outcome.fault != CopyFault::kNone)
      status = {Errc::kOther, "the source ends before the bytes to copy"};
    const IoStatus closedIn = disk.Close(in);
    if (status.ok()) status = closedIn;
  }
  if (status.ok()) status = disk.Sync(out);
  const IoStatus closed = disk.Close(out);
  if (status.ok()) status = closed;
  if (status.ok()) {
    status = replace ? disk.RenameReplace(temporary, target) : disk.RenameNoReplace(temporary, target);
  }
  if (!status.ok()) {
    (void)disk.Remove(temporary);
    return status;
  }
  // The new name is made durable where the system can; the file is complete either way.
  (void)disk.SyncFolder(DirectoryName(target));
  return IoOk();
}

bool LeadsElsewhere(Disk& disk, const std::string& path) {
  const EntryKind kind = disk.Kind(path);
  if (kind == EntryKind::kLink) return true;
  if (kind == EntryKind::kNone) return false;
  const auto real = disk.CanonicalPath(path);
  const auto folder = disk.CanonicalPath(DirectoryName(path));
  if (!real || !folder) return true;
  return DirectoryName(*real) != *folder || !EqualFolded(BaseName(*real), BaseName(path));
}

IoStatus MakeOrEnterFolder(Disk& disk, const std::string& path) {
  IoStatus made = disk.MakeFolder(path);
  if (!made.ok() && made.code != Errc::kExists) return made;
  if (LeadsElsewhere(disk, path))
    return {Errc::kIsLink, "is a link; nothing is written through it"};
  if (disk.Kind(path) != EntryKind::kFolder) return {Errc::kExists, "is there and is no folder"};
  return IoOk();
}

std::string Describe(const IoStatus& status) {
  if (!status.text.empty()) return status.text;
  switch (status.code) {
    case Errc::kOk: return "no error";
    case Errc::kNotFound: return "not found";
    case Errc::kExists: return "the name is taken";
    case Errc::kIsFolder: return "is a folder";
    case Errc::kIsLink: return "is a symbolic link";
    case Errc::kNoSpace: return "the disk is full";
    case Errc::kDenied: return "permission denied";
    case Errc::kStopped: return "the run was stopped";
    case Errc::kOther: break;
  }
  return "input/output error";
}

std::string BaseName(const std::string& path) {
  const std::size_t cut = LastSeparator(path);
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string DirectoryName(const std::string& path) {
  const std::size_t cut = LastSeparator(path);
  if (cut == std::string::npos) return "";
  if (cut == 0) return path.substr(0, 1);  // the root
  return path.substr(0, cut);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (IsPathSeparator(folder.back())) return folder + name;
  return folder + PreferredSeparator() + name;
}

}  // namespace platform
