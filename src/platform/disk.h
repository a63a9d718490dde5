// The one file interface of the program, in the spirit of ninja's DiskInterface: every file the
// tool, the movie toolbox and the MacBinary unpacker open, read, write, sync, rename, remove or
// look up goes through a Disk. The system's own (POSIX or Win32) is in use unless a test puts a
// double in its place, one that can fail or stop at any step (tests/platform/fault_disk.h).
//
// Names are the system's own paths as the user typed them ('/' on POSIX; '\' or '/' on Windows).
// Positions are 64-bit on every build, the 32-bit Windows one included.
#ifndef KESTRUNE_PLATFORM_DISK_H
#define KESTRUNE_PLATFORM_DISK_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// What went wrong, in a portable form; the system's own words travel beside it.
enum class Errc {
  kOk,
  kNotFound,   // no such file or folder
  kExists,     // the name is taken
  kIsFolder,   // a folder where a file was wanted
  kNotAFile,   // a pipe, a device or a socket where a file was wanted
  kIsLink,     // a symbolic link where none may be followed
  kNoSpace,    // the disk (or a quota) is full
  kDenied,     // no permission, or the file is in use
  kStopped,    // a test double ended the run here, as a kill would
  kOther,
};

struct IoStatus {
  Errc code = Errc::kOk;
  std::string text;  // the system's description, "No space left on device"; "" when ok

  bool ok() const { return code == Errc::kOk; }
};
inline IoStatus IoOk() { return {}; }

// An open file; kNoFile for none.
using FileId = std::intptr_t;
constexpr FileId kNoFile = -1;

enum class OpenMode {
  kRead,       // an existing file, read only
  kReadWrite,  // an existing file, read and written
  kCreateNew,  // a new file, read and written: fails with kExists when anything, a link
               // included, is at the name already, so no link is ever followed into a write
};

// What is at a name, a symbolic link not followed.
enum class EntryKind { kNone, kFile, kFolder, kLink, kOther };

class Disk {
 public:
  virtual ~Disk() = default;

  // Opens the file; kIsFolder for a folder opened as a file, kNotAFile for a pipe, a device or
  // a socket, which is refused without waiting on it (a pipe's open waits for a writer).
  virtual IoStatus Open(const std::string& path, OpenMode mode, FileId* file) = 0;
  // Reads up to size bytes at offset; *got is less than size only where the file ends.
  virtual IoStatus ReadAt(FileId file, uint64_t offset, void* out, std::size_t size,
                          std::size_t* got) = 0;
  // Writes all size bytes at offset, or fails (kNoSpace for a full disk).
  virtual IoStatus WriteAt(FileId file, uint64_t offset, const void* bytes, std::size_t size) = 0;
  virtual IoStatus Size(FileId file, uint64_t* size) = 0;
  virtual IoStatus Truncate(FileId file, uint64_t size) = 0;
  // Makes the file's contents durable on the disk (fdatasync, FlushFileBuffers).
  virtual IoStatus Sync(FileId file) = 0;
  // Starts writing the bytes in [offset, offset + length) of the file to the disk and returns
  // without waiting (sync_file_range on Linux), so that the disk works while the program goes on
  // and a later Sync finds little left to do. Durability is still Sync's alone. Nothing to do
  // where the system has no such call (Windows, where FlushFileBuffers does it all).
  virtual IoStatus StartWriteBack(FileId file, uint64_t offset, uint64_t length) = 0;
  virtual IoStatus Close(FileId file) = 0;
  // Copies length bytes from inOffset of in to outOffset of out inside the kernel where the
  // system can (copy_file_range on Linux). *copied tells how far it got: fewer than length, 0
  // included, when the kernel cannot copy these files, and the caller copies the rest itself.
  virtual IoStatus CopyRange(FileId in, uint64_t inOffset, FileId out, uint64_t outOffset,
                             uint64_t length, uint64_t* copied) = 0;
  // The size of the blocks the file's file system could share between files (its block size),
  // or 0 where the system has no such sharing. A file system that answers may still refuse a
  // clone (ext4 has blocks but never shares them).
  virtual uint64_t CloneBlock(FileId file) = 0;
  // Makes [outOffset, outOffset + length) of out share the file system's blocks of
  // [inOffset, inOffset + length) of in, without a byte copied (FICLONERANGE on Linux, as XFS
  // and Btrfs do); both offsets and the length are whole blocks of CloneBlock. *cloned is false
  // when the file system refuses (no shared blocks, another file system, a block it cannot
  // split): nothing changed, and the caller copies instead. A failure is a failure of the
  // destination (an I/O error, a full disk).
  virtual IoStatus CloneRange(FileId in, uint64_t inOffset, FileId out, uint64_t outOffset,
                              uint64_t length, bool* cloned) = 0;

  // Renames, never replacing: kExists when anything is at `to`.
  virtual IoStatus RenameNoReplace(const std::string& from, const std::string& to) = 0;
  // Renames in one step, replacing a file at `to`.
  virtual IoStatus RenameReplace(const std::string& from, const std::string& to) = 0;
  // Removes a file or a link (never a folder); kNotFound when nothing is at the name.
  virtual IoStatus Remove(const std::string& path) = 0;
  // Removes an empty folder (never a link or a file).
  virtual IoStatus RemoveFolder(const std::string& path) = 0;
  // What is at the name; a link is reported as kLink, not followed.
  virtual EntryKind Kind(const std::string& path) = 0;
  // The kind of what a name leads to, links followed (kNone for a broken link).
  virtual EntryKind TargetKind(const std::string& path) = 0;
  // The entries of a folder ("" is the current one), "." and ".." left out.
  virtual IoStatus List(const std::string& folder, std::vector<std::string>* names) = 0;
  // Whether the stream is a terminal (a console on Windows).
  virtual bool IsTerminal(std::FILE* stream) = 0;
  // Makes a folder; kExists when anything is at the name.
  virtual IoStatus MakeFolder(const std::string& path) = 0;
  // Makes the entries of a folder durable (a rename or creation in it survives a power cut);
  // nothing to do where the system does it with the file (Windows).
  virtual IoStatus SyncFolder(const std::string& folder) = 0;
  // The absolute path with every link resolved, or nothing when the name leads nowhere.
  virtual std::optional<std::string> CanonicalPath(const std::string& path) = 0;
  // Sets the modification time of the file at the name (seconds since 1970, UTC), never through
  // a link.
  virtual IoStatus SetModifiedTime(const std::string& path, int64_t unixSeconds) = 0;

  // A named attribute the file system keeps beside a file's bytes: an extended attribute on
  // POSIX (lgetxattr), an alternate data stream ("clip.mov:AFP_Resource") on Windows; never of
  // what a link leads to. kNotFound when the file has none of that name, or its file system
  // keeps none (or none of such a name).
  virtual IoStatus AttributeSize(const std::string& path, const std::string& attribute,
                                 uint64_t* size) = 0;
  // Reads the whole attribute into *bytes; kNoSpace, with nothing read, when it holds more than
  // cap bytes.
  virtual IoStatus ReadAttribute(const std::string& path, const std::string& attribute,
                                 uint64_t cap, std::vector<uint8_t>* bytes) = 0;
  // Removes the attribute, never the file; kNotFound when it is not there.
  virtual IoStatus RemoveAttribute(const std::string& path, const std::string& attribute) = 0;

  // Something (a file, a folder, a link, a broken link too) is at the name.
  bool Exists(const std::string& path) { return Kind(path) != EntryKind::kNone; }
  // The entry of the folder called `name` ignoring the case of A to Z: the exact spelling when it
  // is there, else the first match in byte order, so that the answer never depends on the order
  // the system lists the folder in. Only the entry's name; nothing when none matches.
  std::optional<std::string> FindNoCase(const std::string& folder, const std::string& name);
  // Every entry of the folder called `name` ignoring the case of A to Z: the exact spelling first
  // when the folder lists it, then the others in byte order. On a file system that ignores case
  // the name as given stands for the entry when the folder cannot be listed.
  std::vector<std::string> FindAllNoCase(const std::string& folder, const std::string& name);
};

// How CopyBetween goes about a copy.
struct CopyOptions {
  // Bytes per read and write where the kernel cannot copy. The buffer is page-aligned and placed
  // at the source's offset within a page, so that every read after the first starts on a page
  // and moves whole pages.
  std::size_t blockSize = 1u << 20;
  // Bytes between two reports to `advanced` and two starts of write-back: tens of MB, so that a
  // progress bar moves and the disk writes while the copy goes on. Rounded up to whole pages;
  // the first step ends on a page of the source.
  uint64_t step = 32u << 20;
  // Whether each step's bytes are handed to StartWriteBack once copied.
  bool writeBehind = true;
  // Whether the kernel copies where it can (off: every byte passes through the buffer). It is
  // asked only when the source and the destination offsets agree within a page: a shifted copy
  // measured faster through the buffer (1,000 MB with a 128-byte shift, copied and synced: 1.6 s
  // through 1 MiB blocks, 2.0 s in the kernel, against 1.6 s in the kernel unshifted).
  bool inKernel = true;
  // Whether the whole blocks of the file system are shared with the source instead of copied
  // (Disk::CloneRange) where the offsets agree within a block: the bytes before the first block
  // boundary and after the last are copied. Once the file system refuses, the rest is copied.
  bool clone = true;
  // Called after each step with the bytes it moved.
  std::function<void(uint64_t)> advanced;
};

// Which side of a copy failed.
enum class CopyFault {
  kNone,
  kRead,         // reading the source
  kSourceEnded,  // the source ends before the bytes to copy
  kWrite,        // writing the destination, or the kernel's copy or clone (which write it)
};

struct CopyOutcome {
  IoStatus status;
  uint64_t copied = 0;  // how far it got, also on failure
  CopyFault fault = CopyFault::kNone;

  bool ok() const { return status.ok(); }
};

// Copies length bytes from inOffset of in to outOffset of out: whole blocks shared where the file
// system can and the offsets agree within one of its blocks, inside the kernel where the system
// can and the offsets agree within a page, through a buffer for the rest, in steps as `options`
// says.
CopyOutcome CopyBetween(Disk& disk, FileId in, uint64_t inOffset, FileId out, uint64_t outOffset,
                        uint64_t length, const CopyOptions& options = {});

// Whether the name is a link (a junction or other reparse point on Windows), or leads to an
// entry that really lies under another name or in another folder: not every system shows a link
// as one (Wine shows a host's link as a plain file), so the entry is also checked where it lies.
bool LeadsElsewhere(Disk& disk, const std::string& path);

// Whether two names are one file: kDifferent when either is not there, kSame for one name
// spelled alike, else as their canonical paths tell; kUnknown where the system cannot resolve one of them (Wine for some long names, a
// browser, which has none), which never means the same file.
enum class Sameness { kSame, kDifferent, kUnknown };
Sameness SameFile(Disk& disk, const std::string& a, const std::string& b);

// Makes the folder, or enters the one at the name, never through a link: kIsLink when the name
// is a link (a junction or other reparse point on Windows) or leads elsewhere (LeadsElsewhere),
// kExists when something else than a folder is there. Every folder a run makes or enters for
// its outputs goes through here, so that nothing is written outside the folder it starts from.
IoStatus MakeOrEnterFolder(Disk& disk, const std::string& path);

// The name a temporary file of ours takes beside target: the start of target's name (at most
// kTemporaryStemLength bytes, cut between two characters), a dot, the eight hexadecimal digits
// of a hash of the whole name (FNV-1a, 32 bits) and suffix (".kestrune-partial"). It is short
// whatever the length of target's name, so that a name the system takes always has its
// temporary file, and recognisable as ours by its suffix: "clip.mov.3e1f5a2b.kestrune-partial".
constexpr std::size_t kTemporaryStemLength = 32;
// The suffix of a file rewritten whole beside the one it replaces (WriteFileFrom; an AppleDouble
// file without its resource fork).
constexpr const char* kUnpackSuffix = ".kestrune-unpack";
std::string TemporaryNameBeside(const std::string& target, const std::string& suffix);
// The same, its digits the hash of `hashed` in place of the name's: a name of ours that stands
// for one input (its canonical path), so that two inputs of one name get names of their own.
std::string TemporaryNameBeside(const std::string& target, const std::string& suffix,
                                const std::string& hashed);
// Whether a name fits in a file name of the system's: 255 bytes of UTF-8 (on Windows, whose
// limit is 255 UTF-16 units, also what file systems shared with POSIX systems hold).
bool NameFits(const std::string& name);
// Where the UTF-8 name can be cut before `at` (at most) without splitting a character.
std::size_t CharacterBoundary(const std::string& name, std::size_t at);

// Creates a new file (OpenMode::kCreateNew) named base, or base-2, base-3 and so on when a name
// is taken, as one left over by an interrupted run may be; the name made goes to *made.
IoStatus CreateNumbered(Disk& disk, const std::string& base, FileId* file, std::string* made);
// Renames from to base, or base-2, base-3 and so on when a name is taken, never replacing; the
// name it took goes to *made.
IoStatus RenameNumbered(Disk& disk, const std::string& from, const std::string& base,
                        std::string* made);
// Removes the files that runs stopped before their rename left at the names CreateNumbered gives
// base: only plain files, never a link (nor what it leads to) or a folder. Only for names whose
// files hold nothing of the user's (a partial output): what cannot be removed stays unsaid.
void RemoveNumbered(Disk& disk, const std::string& base);

// Writes length bytes from inOffset of the file `source` into a file that takes the name `target`
// only once it is complete and synced (the source is closed again before the rename, so that
// target may be the source itself): it is created under a name of its own beside target (its
// TemporaryNameBeside with kUnpackSuffix, numbered when that is taken), then renamed onto target, replacing a
// file there only when `replace` (kExists otherwise). On failure nothing written is left.
IoStatus WriteFileFrom(Disk& disk, const std::string& target, const std::string& source,
                       uint64_t inOffset, uint64_t length, bool replace);

// The most bytes of an attribute read whole (a resource fork, as the movie toolbox reads one).
constexpr uint64_t kMaxAttributeSize = uint64_t{64} << 20;
// The attributes a file's resource fork is kept in by the file systems of this system, in the
// order they are looked at: on Windows the stream macOS and Samba's fruit module write on a
// share; elsewhere the extended attributes Linux's (user.), netatalk 3's and macOS's names.
#ifdef _WIN32
inline constexpr const char* kResourceForkAttributes[] = {"AFP_Resource"};
#else
inline constexpr const char* kResourceForkAttributes[] = {
    "user.com.apple.ResourceFork", "user.org.netatalk.ResourceFork", "com.apple.ResourceFork"};
#endif
// The attribute of the file for messages: "clip.mov:AFP_Resource" on Windows, "clip.mov's
// extended attribute user.com.apple.ResourceFork" elsewhere.
std::string ShownAttribute(const std::string& path, const std::string& attribute);

// The system's own.
Disk& NativeDisk();
// The one in use: the system's own unless a test replaced it.
Disk& CurrentDisk();
// For tests: puts disk in use (null: the system's own again) and returns the one in use before.
Disk* ReplaceDiskForTesting(Disk* disk);

// "No space left on device" style words for a status: its text, else a plain name of its code.
std::string Describe(const IoStatus& status);

// Paths, with the system's separators ('\' and '/' on Windows, '/' elsewhere).
bool IsPathSeparator(char c);
// Whether the path starts at a root ("/clips"; on Windows also "\clips" and one after a drive
// letter, "C:\clips", or "C:clips", which is no folder's to be joined to).
bool IsAbsolutePath(const std::string& path);
// The separator a joined path gets.
char PreferredSeparator();
// The last component ("clip.qtr" for "sub/clip.qtr").
std::string BaseName(const std::string& path);
// Everything before the last component, without the separator ("" for a bare name; the root
// stays itself).
std::string DirectoryName(const std::string& path);
// A folder and a name, joined with the system's separator.
std::string JoinPath(const std::string& folder, const std::string& name);

// A name given as UTF-8 (a Macintosh name, converted) as the program's names of files spell it:
// UTF-8 on every system (on Windows the file interface hands the wide calls UTF-16).
std::string ToHostName(const std::string& utf8);

// A standard stream on the file named in UTF-8 (fopen; _wfopen with the long form on Windows).
std::FILE* OpenFileStream(const std::string& path, const char* mode);

// 64-bit positions on the standard streams the utility library and the MacBinary unpacker work
// on (fseek and ftell stop at 2 GiB on the 32-bit Windows build). 0 or -1, and -1 for a tell
// that fails.
int SeekStream(std::FILE* stream, uint64_t offset);
int SeekStreamToEnd(std::FILE* stream);
int64_t TellStream(std::FILE* stream);
// Flushes the stream and cuts or extends its file to length bytes.
int TruncateStream(std::FILE* stream, uint64_t length);

}  // namespace platform

#endif
