// The parts of the file interface that are the same on every system: which Disk is in use, the
// case-insensitive lookup, and paths.
#include "disk.h"

#include <algorithm>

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
  std::vector<std::string> names;
  if (!List(folder, &names).ok()) return std::nullopt;
  std::optional<std::string> found;
  for (const std::string& entry : names) {
    if (EqualFolded(entry, name) && (!found || entry < *found)) found = entry;
  }
  return found;
}

IoStatus CopyBetween(Disk& disk, FileId in, uint64_t inOffset, FileId out, uint64_t outOffset,
                     uint64_t length, std::size_t blockSize, uint64_t* copied) {
  *copied = 0;
  IoStatus status = disk.CopyRange(in, inOffset, out, outOffset, length, copied);
  if (!status.ok() || *copied == length) return status;
  std::vector<unsigned char> buffer(static_cast<std::size_t>(
      std::min<uint64_t>(length - *copied, blockSize == 0 ? 1 : blockSize)));
  while (*copied < length) {
    const auto want = static_cast<std::size_t>(std::min<uint64_t>(length - *copied, buffer.size()));
    std::size_t got = 0;
    status = disk.ReadAt(in, inOffset + *copied, buffer.data(), want, &got);
    if (!status.ok()) return status;
    if (got != want) return {Errc::kOther, "the source ends before the bytes to copy"};
    status = disk.WriteAt(out, outOffset + *copied, buffer.data(), got);
    if (!status.ok()) return status;
    *copied += got;
  }
  return IoOk();
}

IoStatus WriteFileFrom(Disk& disk, const std::string& target, const std::string& source,
                       uint64_t inOffset, uint64_t length, bool replace) {
  // Blocks large enough that the calls cost little, small enough to stay in the caches.
  constexpr std::size_t kBlockSize = 1u << 20;
  constexpr int kMaxTemporaryNames = 100;
  for (int attempt = 1; attempt <= kMaxTemporaryNames; ++attempt) {
    std::string temporary = target + ".kestrune-unpack";
    if (attempt > 1) temporary += "-" + std::to_string(attempt);
    FileId out = kNoFile;
    IoStatus status = disk.Open(temporary, OpenMode::kCreateNew, &out);
    if (status.code == Errc::kExists) continue;
    if (!status.ok()) return status;
    FileId in = kNoFile;
    status = disk.Open(source, OpenMode::kRead, &in);
    if (status.ok()) {
      uint64_t copied = 0;
      status = CopyBetween(disk, in, inOffset, out, 0, length, kBlockSize, &copied);
      const IoStatus closedIn = disk.Close(in);
      if (status.ok()) status = closedIn;
    }
    if (status.ok()) status = disk.Sync(out);
    const IoStatus closed = disk.Close(out);
    if (status.ok()) status = closed;
    if (status.ok()) {
      status = replace ? disk.RenameReplace(temporary, target)
                       : disk.RenameNoReplace(temporary, target);
    }
    if (!status.ok()) {
      (void)disk.Remove(temporary);
      return status;
    }
    // The new name is made durable where the system can; the file is complete either way.
    (void)disk.SyncFolder(DirectoryName(target));
    return IoOk();
  }
  return {Errc::kExists, "every temporary name beside it is taken"};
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
