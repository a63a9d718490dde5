// The unpack the driver makes: the MacBinary file is never rewritten in place. The resource fork
// goes to the companion and the data fork to a new file beside the input, both synced to disk,
// and only then does the data fork take the input's place, in one rename. At every instant the
// disk holds either the untouched MacBinary file or the complete two-file shape.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "disk.h"
#include "macbinary.h"
#include "reasons.h"

namespace {

using platform::Disk;
using platform::FileId;
using platform::IoStatus;

// Blocks of the copies: large enough that the system calls cost little, small enough to stay
// in the caches. Measured on 1,000 MB with the 128-byte shift, copied and synced: 256 KiB to
// 8 MiB all within the noise of one another (1.5 to 1.8 s), 1 MiB among the fastest; under
// Wine 1 MiB and 2 MiB clearly ahead of 4 MiB and more.
constexpr std::size_t kUnpackBlockSize = 1u << 20;

Disk& TheDisk() { return platform::CurrentDisk(); }

// An open file of the Disk, closed when it goes out of scope.
class OpenFile {
 public:
  OpenFile() = default;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    if (id_ != platform::kNoFile) (void)TheDisk().Close(id_);
  }
  FileId* out() { return &id_; }
  FileId get() const { return id_; }
  IoStatus Close() {
    const FileId id = id_;
    id_ = platform::kNoFile;
    return TheDisk().Close(id);
  }

 private:
  FileId id_ = platform::kNoFile;
};

struct Failure {
  std::string* reason;
  int Say(const std::string& text) {
    if (reason) *reason = text;
    return -1;
  }
};

// Whether the file at `path` holds exactly `length` bytes equal to those at `offset` of `input`.
bool HoldsSameBytes(const std::string& path, FileId input, uint64_t offset, uint64_t length) {
  OpenFile other;
  uint64_t size = 0;
  if (!TheDisk().Open(path, platform::OpenMode::kRead, other.out()).ok() ||
      !TheDisk().Size(other.get(), &size).ok() || size != length)
    return false;
  std::vector<unsigned char> mine(kUnpackBlockSize), theirs(kUnpackBlockSize);
  for (uint64_t done = 0; done < length;) {
    const auto n = static_cast<std::size_t>(std::min<uint64_t>(length - done, kUnpackBlockSize));
    std::size_t got1 = 0, got2 = 0;
    if (!TheDisk().ReadAt(input, offset + done, mine.data(), n, &got1).ok() ||
        !TheDisk().ReadAt(other.get(), done, theirs.data(), n, &got2).ok() || got1 != n ||
        got2 != n || !std::equal(mine.begin(), mine.begin() + n, theirs.begin()))
      return false;
    done += n;
  }
  return true;
}

}  // namespace

int UnpackMacBinary(const char* name, const char* companionName, int* madeCompanion,
                    std::string* reason) {
  Failure fail{reason};
  *madeCompanion = 0;
  const std::string input = name;
  const std::string companion = companionName;
  OpenFile in;
  IoStatus status = TheDisk().Open(input, platform::OpenMode::kRead, in.out());
  if (!status.ok()) return fail.Say(input + " cannot be read: " + platform::Describe(status));
  MacBinaryHeader header;
  std::size_t got = 0;
  uint64_t fileLength = 0;
  status = TheDisk().ReadAt(in.get(), 0, header.bytes, MacBinaryHeaderSize, &got);
  if (status.ok()) status = TheDisk().Size(in.get(), &fileLength);
  if (!status.ok() || got != MacBinaryHeaderSize)
    return fail.Say(input + " cannot be read: " + platform::Describe(status));
  const uint64_t dataLength = DataForkLength(header);
  const uint64_t resourceOffset = ResourceForkOffset(header);
  const uint64_t resourceLength = ResourceForkLength(header);
  if (MacBinaryHeaderSize + dataLength > fileLength ||
      (resourceLength != 0 && resourceOffset + resourceLength > fileLength))
    return fail.Say(input + ": the MacBinary file is shorter than its header says");

  // A companion equal to the resource fork is what an interrupted run left: it serves again.
  const bool companionThere = TheDisk().Exists(companion);
  if (companionThere && !HoldsSameBytes(companion, in.get(), resourceOffset, resourceLength))
    return fail.Say(movie::InTheWay(companion));
  status = in.Close();
  if (!status.ok()) return fail.Say(input + " cannot be read: " + platform::Describe(status));
  if (!companionThere) {
    // Complete before it has its name, so that a kill never leaves a partial companion.
    status = platform::WriteFileFrom(TheDisk(), companion, input, resourceOffset, resourceLength,
                                     false);
    if (!status.ok())
      return fail.Say(input + ": the resource fork could not be written to " + companion + ": " +
                      platform::Describe(status));
    *madeCompanion = 1;
  }

  // The data fork takes the input's place in one rename; a link there is replaced, not followed.
  status = platform::WriteFileFrom(TheDisk(), input, input, MacBinaryHeaderSize, dataLength, true);
  if (status.ok()) return 0;
  if (*madeCompanion && status.code != platform::Errc::kStopped) {
    (void)TheDisk().Remove(companion);
    *madeCompanion = 0;
  }
  return fail.Say(input + ": the data fork could not be written beside it: " +
                  platform::Describe(status));
}
