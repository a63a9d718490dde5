// The parts of the file interface that are the same on every system: which Disk is in use, the
// case-insensitive lookup, and paths.
#include "disk.h"

#include <algorithm>
#include <cstdint>

#include "process.h"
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

namespace {

// The largest block of a file system that clones are made of: larger answers are no block size.
constexpr uint64_t kMaxCloneBlock = 1u << 20;

// One copy's way through its steps: the clone, the kernel and the buffer, each given up for the
// rest of the copy once the system cannot.
class Copier {
 public:
  Copier(Disk& disk, FileId in, FileId out, const CopyOptions& options, uint64_t inOffset,
         uint64_t outOffset)
      : disk_(disk), in_(in), out_(out),
        buffer_(options.blockSize == 0 ? 1 : options.blockSize),
        // The kernel copies pages: bytes that would land at another place within a page (the
        // unpack's 128-byte shift) go faster through the buffer.
        inKernel_(options.inKernel && inOffset % kPage == outOffset % kPage) {
    if (options.clone) {
      const uint64_t block = disk.CloneBlock(out);
      const bool usable = block != 0 && block <= kMaxCloneBlock && (block & (block - 1)) == 0;
      if (usable && inOffset % block == outOffset % block) cloneBlock_ = block;
    }
  }

  // The unit steps are rounded to and end on (after the first): a page, or a block to clone.
  uint64_t unit() const { return std::max(kPage, cloneBlock_); }

  // Moves the n bytes at from of the source to `to` of the destination: its whole blocks shared
  // where the file system can, the bytes before and after them copied. outcome.copied counts
  // the bytes moved, also on failure.
  CopyOutcome Step(uint64_t from, uint64_t to, uint64_t n) {
    CopyOutcome outcome;
    if (cloneBlock_ != 0) {
      const uint64_t lead = std::min(n, (cloneBlock_ - from % cloneBlock_) % cloneBlock_);
      const uint64_t whole = (n - lead) / cloneBlock_ * cloneBlock_;
      if (whole != 0) {
        // The block the destination shares with bytes before it (a header) is copied, then
        // the whole blocks cloned.
        outcome = Copy(from, to, lead);
        if (!outcome.ok()) return outcome;
        bool cloned = false;
        outcome.status = disk_.CloneRange(in_, from + lead, out_, to + lead, whole, &cloned);
        if (!outcome.ok()) {
          outcome.fault = CopyFault::kWrite;
          return outcome;
        }
        if (cloned) {
          outcome.copied += whole;
        } else {
          cloneBlock_ = 0;  // refused once, refused for the rest of these files
        }
      }
    }
    CopyOutcome rest = Copy(from + outcome.copied, to + outcome.copied, n - outcome.copied);
    rest.copied += outcome.copied;
    return rest;
  }

 private:
  // In the kernel where it can, through the buffer for what it does not copy.
  CopyOutcome Copy(uint64_t from, uint64_t to, uint64_t n) {
    CopyOutcome outcome;
    if (n == 0) return outcome;
    if (inKernel_) {
      outcome.status = disk_.CopyRange(in_, from, out_, to, n, &outcome.copied);
      if (!outcome.ok()) {
        outcome.fault = CopyFault::kWrite;
        return outcome;
      }
      // Once the kernel cannot, it cannot for the rest of these files either.
      if (outcome.copied < n) inKernel_ = false;
    }
    if (outcome.copied < n) {
      CopyOutcome rest = CopyThroughBuffer(disk_, in_, from + outcome.copied, out_,
                                           to + outcome.copied, n - outcome.copied, buffer_);
      rest.copied += outcome.copied;
      return rest;
    }
    return outcome;
  }

  Disk& disk_;
  FileId in_, out_;
  PageBuffer buffer_;
  bool inKernel_;
  uint64_t cloneBlock_ = 0;  // 0: no clones
};

}  // namespace

CopyOutcome CopyBetween(Disk& disk, FileId in, uint64_t inOffset, FileId out, uint64_t outOffset,
                        uint64_t length, const CopyOptions& options) {
  CopyOutcome outcome;
  if (length == 0) return outcome;
  Copier copier(disk, in, out, options, inOffset, outOffset);
  // Whole units of the source a step (pages, or the blocks to clone), so that the buffer's reads
  // and the clones stay on them from one step to the next: the first step ends on one.
  const uint64_t unit = copier.unit();
  const uint64_t step = std::max<uint64_t>((options.step + unit - 1) / unit * unit, unit);
  while (outcome.copied < length) {
    const uint64_t from = inOffset + outcome.copied, to = outOffset + outcome.copied;
    const uint64_t want = std::min(length - outcome.copied, step - from % unit);
    CopyOutcome moved = copier.Step(from, to, want);
    if (!moved.ok()) {
      moved.copied += outcome.copied;
      return moved;
    }
    if (options.writeBehind) {
      outcome.status = disk.StartWriteBack(out, to, moved.copied);
      if (!outcome.ok()) {
        outcome.copied += moved.copied;
        outcome.fault = CopyFault::kWrite;
        return outcome;
      }
    }
    outcome.copied += moved.copied;
    if (options.advanced) options.advanced(moved.copied);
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
  return TemporaryNameBeside(target, suffix, BaseName(target));
}

std::string TemporaryNameBeside(const std::string& target, const std::string& suffix,
                                const std::string& hashed) {
  const std::string name = BaseName(target);
  uint32_t hash = 2166136261u;
  for (const char c : hashed) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(hash));
  const std::string stem = name.substr(0, CharacterBoundary(name, kTemporaryStemLength));
  return JoinPath(DirectoryName(target), stem + "." + digits + suffix);
}

namespace {

constexpr int kMaxNumberedNames = 100;

// The name tried at the attempt'th try (from 1): base, base-2, base-3, ...
std::string NumberedName(const std::string& base, int attempt) {
  return attempt == 1 ? base : base + "-" + std::to_string(attempt);
}

// Tries base, base-2, base-3 ... with the step until one is not taken; the step's last status.
template <typename TryName>
IoStatus FirstFreeNumbered(const std::string& base, std::string* made, TryName tryName) {
  for (int attempt = 1; attempt <= kMaxNumberedNames; ++attempt) {
    std::string name = NumberedName(base, attempt);
    const IoStatus status = tryName(name);
    if (status.code == Errc::kExists) continue;
    if (status.ok()) *made = std::move(name);
    return status;
  }
  return {Errc::kExists, "every temporary name beside it is taken"};
}

}  // namespace

IoStatus CreateNumbered(Disk& disk, const std::string& base, FileId* file, std::string* made) {
  return FirstFreeNumbered(base, made, [&](const std::string& name) {
    return disk.Open(name, OpenMode::kCreateNew, file);
  });
}

IoStatus RenameNumbered(Disk& disk, const std::string& from, const std::string& base,
                        std::string* made) {
  return FirstFreeNumbered(base, made, [&](const std::string& name) {
    return disk.RenameNoReplace(from, name);
  });
}

void RemoveNumbered(Disk& disk, const std::string& base) {
  for (int attempt = 1; attempt <= kMaxNumberedNames; ++attempt) {
    const std::string name = NumberedName(base, attempt);
    if (disk.Kind(name) == EntryKind::kFile && !LeadsElsewhere(disk, name))
      (void)disk.Remove(name);
  }
}

IoStatus WriteFileFrom(Disk& disk, const std::string& target, const std::string& source,
                       uint64_t inOffset, uint64_t length, bool replace) {
  FileId out = kNoFile;
  std::string temporary;
  IoStatus status =
      CreateNumbered(disk, TemporaryNameBeside(target, kUnpackSuffix), &out, &temporary);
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

Sameness SameFile(Disk& disk, const std::string& a, const std::string& b) {
  if (disk.Kind(a) == EntryKind::kNone || disk.Kind(b) == EntryKind::kNone)
    return Sameness::kDifferent;
  // One name, one file: told without the system, which cannot resolve every name (Wine).
  if (a == b) return Sameness::kSame;
  const auto realA = disk.CanonicalPath(a);
  const auto realB = disk.CanonicalPath(b);
  if (!realA || !realB) return Sameness::kUnknown;
  return *realA == *realB ? Sameness::kSame : Sameness::kDifferent;
}

bool LeadsElsewhere(Disk& disk, const std::string& path) {
  const EntryKind kind = disk.Kind(path);
  if (kind == EntryKind::kLink) return true;
  if (kind == EntryKind::kNone) return false;
  const auto real = disk.CanonicalPath(path);
  const auto folder = disk.CanonicalPath(DirectoryName(path));
  if (!folder) return true;
  // Where the system cannot resolve the name itself (Wine, for names near the longest it
  // takes), what the file interface tells of it stands: a file, no link.
  if (!real) return kind != EntryKind::kFile;
  if (DirectoryName(*real) != *folder) return true;
  if (EqualFolded(BaseName(*real), BaseName(path))) return false;
  // Another name in the same folder: a link to a file of the folder, unless the system spells
  // the name itself another way (Wine gives long names a short form there), which the folder
  // then does not list.
  std::vector<std::string> names;
  if (!disk.List(DirectoryName(path), &names).ok()) return true;
  for (const std::string& name : names)
    if (EqualFolded(name, BaseName(*real))) return true;
  return false;
}

IoStatus MakeOrEnterFolder(Disk& disk, const std::string& path) {
  IoStatus made = disk.MakeFolder(path);
  if (!made.ok() && made.code != Errc::kExists) return made;
  if (LeadsElsewhere(disk, path))
    return {Errc::kIsLink, "is a link; nothing is written through it"};
  if (disk.Kind(path) != EntryKind::kFolder) return {Errc::kExists, "is there and is no folder"};
  return IoOk();
}

std::string ShownAttribute(const std::string& path, const std::string& attribute) {
#ifdef _WIN32
  return path + ":" + attribute;
#else
  return path + "'s extended attribute " + attribute;
#endif
}

std::string Describe(const IoStatus& status) {
  if (!status.text.empty()) return status.text;
  switch (status.code) {
    case Errc::kOk: return "no error";
    case Errc::kNotFound: return "not found";
    case Errc::kExists: return "the name is taken";
    case Errc::kIsFolder: return "is a folder";
    case Errc::kNotAFile: return "not a file";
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

std::string AbsolutePath(const std::string& path) {
  if (IsAbsolutePath(path)) return path;
  const std::optional<std::string> current = CurrentFolder();
  return current ? JoinPath(*current, path) : path;
}

}  // namespace platform
