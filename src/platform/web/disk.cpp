// The browser's face of the file interface: the POSIX one (emscripten's file systems behind it),
// with what a browser has otherwise. There are no hard links, so a rename that must not replace
// looks first (one worker writes the output folder, nothing else does); no stream is a terminal;
// a canonical path is the file systems' own; a sync flushes the storage's access handle where
// the file lies in the origin's private file system, and a folder's entries are as durable as
// that storage makes them.
#include <emscripten.h>

#include <memory>

#include "disk.h"
#include "posix_files.h"

namespace platform {
namespace {

// The file's access handle flushed, where it has one (the output folder's files); 0, or the
// errno of the failure.
EM_JS(int, kestrune_flush_file, (int fd), {
  try {
    var stream = FS.getStream(fd);
    if (stream && stream.node && stream.node.flush) stream.node.flush();
    return 0;
  } catch (e) {
    return 29;  // EIO
  }
});

// The path's canonical form, as the file systems resolve it (emscripten's realpath cannot give
// one): its length in bytes, or -1 where nothing is there.
EM_JS(int, kestrune_canonical_path, (const char* path, char* out, int size), {
  try {
    var found = FS.lookupPath(UTF8ToString(path), {follow: true});
    var canonical = FS.getPath(found.node);
    var length = lengthBytesUTF8(canonical);
    if (length < size) stringToUTF8(canonical, out, size);
    return length;
  } catch (e) {
    return -1;
  }
});

class WebDisk final : public Disk {
 public:
  explicit WebDisk(Disk& posix) : posix_(posix) {}

  IoStatus Open(const std::string& path, OpenMode mode, FileId* file) override {
    return posix_.Open(path, mode, file);
  }
  IoStatus ReadAt(FileId file, uint64_t offset, void* out, std::size_t size,
                  std::size_t* got) override {
    return posix_.ReadAt(file, offset, out, size, got);
  }
  IoStatus WriteAt(FileId file, uint64_t offset, const void* bytes, std::size_t size) override {
    return posix_.WriteAt(file, offset, bytes, size);
  }
  IoStatus Size(FileId file, uint64_t* size) override { return posix_.Size(file, size); }
  IoStatus Truncate(FileId file, uint64_t size) override { return posix_.Truncate(file, size); }
  IoStatus Sync(FileId file) override {
    if (kestrune_flush_file(static_cast<int>(file)) != 0)
      return {Errc::kOther, "the browser's storage could not write it out"};
    return IoOk();
  }
  IoStatus StartWriteBack(FileId, uint64_t, uint64_t) override { return IoOk(); }
  IoStatus Close(FileId file) override { return posix_.Close(file); }
  IoStatus CopyRange(FileId, uint64_t, FileId, uint64_t, uint64_t, uint64_t* copied) override {
    *copied = 0;  // the caller's buffer copies
    return IoOk();
  }
  uint64_t CloneBlock(FileId) override { return 0; }
  IoStatus CloneRange(FileId, uint64_t, FileId, uint64_t, uint64_t, bool* cloned) override {
    *cloned = false;
    return IoOk();
  }
  IoStatus RenameNoReplace(const std::string& from, const std::string& to) override {
    if (posix_.Kind(to) != EntryKind::kNone) return {Errc::kExists, "a file of that name is there"};
    return posix_.RenameReplace(from, to);
  }
  IoStatus RenameReplace(const std::string& from, const std::string& to) override {
    return posix_.RenameReplace(from, to);
  }
  IoStatus Remove(const std::string& path) override { return posix_.Remove(path); }
  IoStatus RemoveFolder(const std::string& path) override { return posix_.RemoveFolder(path); }
  EntryKind Kind(const std::string& path) override { return posix_.Kind(path); }
  EntryKind TargetKind(const std::string& path) override { return posix_.TargetKind(path); }
  IoStatus List(const std::string& folder, std::vector<std::string>* names) override {
    return posix_.List(folder, names);
  }
  bool IsTerminal(std::FILE*) override { return false; }
  IoStatus MakeFolder(const std::string& path) override { return posix_.MakeFolder(path); }
  IoStatus SyncFolder(const std::string&) override { return IoOk(); }
  std::optional<std::string> CanonicalPath(const std::string& path) override {
    const char* asked = path.empty() ? "." : path.c_str();
    std::string canonical(256, '\0');
    for (;;) {
      const int length = kestrune_canonical_path(asked, canonical.data(), static_cast<int>(canonical.size()));
      if (length < 0) return std::nullopt;
      if (static_cast<std::size_t>(length) < canonical.size()) {
        canonical.resize(static_cast<std::size_t>(length));
        return canonical;
      }
      canonical.resize(static_cast<std::size_t>(length) + 1);
    }
  }
  IoStatus SetModifiedTime(const std::string& path, int64_t unixSeconds) override {
    return posix_.SetModifiedTime(path, unixSeconds);
  }
  IoStatus AttributeSize(const std::string& path, const std::string& attribute,
                         uint64_t* size) override {
    return posix_.AttributeSize(path, attribute, size);
  }
  IoStatus ReadAttribute(const std::string& path, const std::string& attribute, uint64_t cap,
                         std::vector<uint8_t>* bytes) override {
    return posix_.ReadAttribute(path, attribute, cap, bytes);
  }
  IoStatus RemoveAttribute(const std::string& path, const std::string& attribute) override {
    return posix_.RemoveAttribute(path, attribute);
  }

 private:
  Disk& posix_;
};

}  // namespace

Disk& NativeDisk() {
  static WebDisk disk(posix::PosixFiles());
  return disk;
}

}  // namespace platform
