// The archives most Macintosh files were exchanged in: StuffIt (1.5 to 5, and the self-extracting
// applications that hold one), Compact Pro, and zip and tar files made on a Macintosh (holding
// the `__MACOSX/` or `._` entries of its resource forks). They are recognised here by their own
// bytes; unpacking them is The Unarchiver's (`unar`), run on the archive into a private folder of
// ours, whose files each re-enter the pipeline's table as a disk image's files do.
#ifndef KESTRUNE_PIPELINE_ARCHIVES_H
#define KESTRUNE_PIPELINE_ARCHIVES_H

#include <cstdint>
#include <optional>
#include <string>

#include "pipeline.h"
#include "shapes.h"

namespace pipeline {

enum class ArchiveFormat {
  kStuffIt,         // "SIT!" (or another "ST.." of 1.5 to 4) with "rLau" at 10; "StuffIt (c)1997-" (5)
  kSelfExtracting,  // a StuffIt archive in the data fork of an application of StuffIt's ('APPL' 'aust')
  kCompactPro,      // 1, volume 1, the offset of a directory whose CRC-32 holds
  kMacZip,          // a zip whose central directory names `__MACOSX/` or `._` entries
  kMacTar,          // a tar whose headers name `__MACOSX/` or `._` entries
};

// "a StuffIt archive", "a zip archive made on a Macintosh", ...
const char* ArchiveFormatName(ArchiveFormat format);

// A zip's central directory, and a tar's headers, are read to this many entries at most; past
// them the archive is taken for what its entries so far show.
constexpr std::size_t kMaxArchiveEntries = 1u << 16;
// The central directory of a zip, read whole: at most this many bytes.
constexpr uint64_t kMaxZipDirectory = uint64_t{16} << 20;
// A long name a tar keeps in a record of its own (GNU 'L', POSIX 'x'): at most this many bytes.
constexpr uint64_t kMaxTarLongName = 64u << 10;

// What the bytes are, of the formats above; type and creator are the file's where a wrapper or a
// volume kept them (0 for none), which let a StuffIt or Compact Pro file's weaker marks count.
// Fails only when the bytes cannot be read.
Result<std::optional<ArchiveFormat>> ArchiveFormatOf(movie::shapes::Input& data, uint32_t type,
                                                     uint32_t creator);
// The two listings behind it, each on its own: whether a zip's central directory, or a tar's
// headers, name an entry macOS writes for a resource fork.
Result<bool> ZipMadeOnMac(movie::shapes::Input& data);
Result<bool> TarMadeOnMac(movie::shapes::Input& data);
// Whether the name (a path inside an archive, '/' between its parts) is such an entry: a part
// `__MACOSX`, or a last part that starts with "._".
bool IsMacEntryName(const std::string& name);

// The private folder an archive is unpacked in, beside its outputs: named after the input with
// this added (and eight digits, as every temporary name of ours, here of a hash of the input's
// canonical path, so that two inputs of one name from two folders have folders of their own),
// so that a folder walk passes it by and a run after a kill knows it for its own and removes it.
constexpr const char* kUnpackedSuffix = ".kestrune-unpacked";

// Where unar is: found on the PATH, nothing when it is not there.
std::optional<std::string> FindUnar();
// The name unar's -e takes for the encoding: the Macintosh one where both its builds have it
// (ICU's converters and Core Foundation's), else the nearest they share (Shift_JIS for
// MacJapanese, Big5, GB2312, EUC-KR).
const char* UnarEncodingName(movie::MacEncoding encoding);

// The reason an archive is refused without unar: what it is, and the commands that do it by hand
// (quotedInput: the archive's name as the shell takes it).
std::string WithoutUnar(const Recognised& archive, const std::string& quotedInput);

// The archive unpacked by unar (at `unar`) into its private folder, and every file in it
// recognised again, as a disk image's: a Recognised of kind kVolume whose movies go below the
// archive's folder of its own beside its outputs ("Clips" for Clips.sit, or "Clips 2" where that
// is another's: TakeOwnFolder) and whose private folder is removed when the last copy of it
// goes. The archive is only read; a failure leaves nothing. options.encoding reaches unar as -e,
// for the names the archive records no encoding of.
Result<Recognised> UnpackArchive(const std::string& input, const Recognised& archive,
                                 const std::string& unar, const Options& options = {});

}  // namespace pipeline

#endif
