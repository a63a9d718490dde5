// Where a resource fork may lie beside a data fork: the one table of places, in the order they
// are tried, and the walk that finds the first holding a movie. For a data fork clip.mov:
//   1. clip.qtr, the companion (an extension of at most three characters replaced by "qtr");
//   2. ._clip.mov, the AppleDouble file macOS writes beside it;
//   3. __MACOSX/<folders below>/._clip.mov, as a zip made on macOS unpacks, in the movie's
//      folder and in each folder above it, nearest first;
//   4. .AppleDouble/clip.mov, netatalk's AppleDouble file;
//   5. .rsrc/clip.mov, the raw fork Basilisk II and SheepShaver keep (Finder info beside it in
//      .finf/clip.mov);
//   6. clip.mov.rsrc, then clip.rsrc;
//   7. the data fork's own resource fork, as the file system keeps it beside its bytes: the
//      extended attributes user.com.apple.ResourceFork, user.org.netatalk.ResourceFork (netatalk
//      3) and com.apple.ResourceFork (macOS), or the NTFS stream clip.mov:AFP_Resource on
//      Windows (macOS and Samba's fruit module write it on a Windows share), the raw fork.
// Every name is matched ignoring the case of A to Z (the exact spelling first), but a sidecar
// belongs to the file whose name it carries exactly: ._CLIP.MOV is CLIP.MOV's where that file is
// there beside clip.mov, and so are __MACOSX/B/._clip.mov beside B/clip.mov and b/clip.mov, and
// CLIP.QTR beside CLIP.MOV and clip.mov. A spelling that matches only ignoring case is taken when
// no other file carries it exactly. No resource fork is read through a link.
#ifndef KESTRUNE_MOVIE_SHAPES_FORK_PLACES_H
#define KESTRUNE_MOVIE_SHAPES_FORK_PLACES_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "companion.h"
#include "resource_fork.h"
#include "result.h"

namespace movie::shapes {

// How far above the movie's folder __MACOSX folders are looked for.
constexpr std::size_t kMaxMacOsxDepth = 16;

// The names the places are made of: the folders that hold the resource forks of the files
// beside them (a zip's, netatalk's, the emulators'), the AppleDouble prefix and the suffix of a
// raw fork beside its data fork.
constexpr std::string_view kMacOsxFolder = "__MACOSX";
constexpr std::string_view kNetatalkFolder = ".AppleDouble";
constexpr std::string_view kEmulatorFolder = ".rsrc";
constexpr std::string_view kAppleDoublePrefix = "._";
constexpr std::string_view kRsrcFileSuffix = ".rsrc";

// Whether a folder of this name holds others' resource forks (__MACOSX, .AppleDouble, .rsrc;
// ignoring the case of A to Z).
bool IsForkFolderName(const std::string& name);
// Whether a file of this name is, by its name, a place of another file's resource fork:
// ._clip.mov, a companion clip.qtr, clip.mov.rsrc or clip.rsrc (the suffixes in any case).
bool IsForkPlaceName(const std::string& name);

enum class ForkPlaceKind {
  kCompanion,       // clip.qtr
  kAppleDouble,     // ._clip.mov
  kMacOsxFolder,    // __MACOSX/.../._clip.mov
  kNetatalk,        // .AppleDouble/clip.mov
  kEmulatorFolder,  // .rsrc/clip.mov
  kRsrcSuffix,      // clip.mov.rsrc, clip.rsrc
  kAttribute,       // an extended attribute or stream of clip.mov itself
};

// What a name of a place stands for, which tells whose sidecar a spelling in another case is.
enum class NameRole {
  kFixed,     // "__MACOSX", ".AppleDouble", ".rsrc": nobody's
  kMirror,    // a folder's or the data fork's own name ("sub" below __MACOSX, clip.mov in .rsrc)
  kPrefixed,  // "._" and the data fork's name
  kSuffixed,  // the data fork's name and ".rsrc"
  kStem,      // the data fork's name with another extension (clip.qtr, clip.rsrc)
};

// One place: a folder that is there to start from, and the names below it, the last the file's.
struct ForkPlace {
  ForkPlaceKind kind;
  std::string folder;               // "" for the current folder
  std::vector<std::string> names;   // {"__MACOSX", "sub", "._clip.mov"}
  std::vector<NameRole> roles;      // one a name
  // The names joined with '/' below folder, for messages ("__MACOSX/sub/._clip.mov").
  std::string shown;
  // For kAttribute: the attribute (or stream) of the file the names lead to, the data fork.
  std::string attribute;
};

// The lookups the walk makes, so that the platform layer can supply them.
struct ForkLookup {
  // Whether path leads to a file.
  std::function<bool(const std::string& path)> exists;
  // The entries of folder that are name ignoring the case of A to Z, the exact spelling first,
  // then the others in sorted order.
  std::function<std::vector<std::string>(const std::string& folder, const std::string& name)>
      findIgnoringCase;
  // The entries of folder as the system spells them.
  std::function<std::vector<std::string>(const std::string& folder)> entries;
  // Whether the name is a link, or leads to a file that really lies elsewhere.
  std::function<bool(const std::string& path)> isLink;
  // The bytes of the file's attribute (or stream) of that name, never through a link; nothing
  // when it has none, a failure when it cannot be read or is larger than
  // platform::kMaxAttributeSize.
  std::function<Result<std::optional<std::vector<uint8_t>>>(const std::string& path,
                                                             const std::string& attribute)>
      attribute;
};

// The lookups over the platform's Disk.
ForkLookup FileLookup();

// The first place is the toolbox's own companion.
using movie::CompanionName;

// Every place, in the order of the table; none that would be the data fork itself.
std::vector<ForkPlace> ForkPlaces(const std::string& dataForkPath);
// The places for a message: "clip.qtr, ._clip.mov, __MACOSX/._clip.mov, ...", or with
// macOsxOnce the __MACOSX folders of the movie's and every folder above told once
// ("__MACOSX/.../._clip.mov").
std::string DescribeForkPlaces(const std::vector<ForkPlace>& places, bool macOsxOnce = false);

struct FoundFork {
  enum class Holder {
    kRawFork,      // the file is the resource fork
    kAppleDouble,  // an AppleDouble (or AppleSingle) file holds it as an entry
    kAttribute,    // an attribute (or stream) of the data fork's file, place.attribute
  };
  ForkPlace place;
  std::string path;  // the file as found (its spelling on disk); for kAttribute the data fork
  Holder holder = Holder::kRawFork;
  // For kAppleDouble: whether the file holds entries besides the resource fork (Finder info,
  // a comment...), so that taking the fork means rewriting it rather than removing it.
  bool otherEntries = false;
  // For kEmulatorFolder: .finf/clip.mov, when it is there.
  std::optional<std::string> finderInfoPath;
  ResourceFork fork;
};

// The first place that holds a resource fork with a resource of the wanted type ('moov', a
// movie; 'bcem', the block map of an NDIF image). Nothing found is fnfErr with a reason that
// lists the places looked at; a place whose fork could not be read is passed over, and the first
// such failure is told in that reason. A place that holds a link instead of a file is refused
// (ioErr, the reason naming the link): its fork would be read from elsewhere and consumed by
// replacing the link.
Result<FoundFork> FindResourceFork(const std::string& dataForkPath, const ForkLookup& lookup,
                                   uint32_t wanted = FourCC("moov"));

// The movie's resource fork in an attribute of the file at path alone: where a data fork moved
// aside as its backup carries it along.
std::optional<FoundFork> FindOwnResourceFork(const std::string& path, const ForkLookup& lookup);

// Whether an attribute of the file at path other than `besides` holds a resource fork's bytes
// at all (any, a damaged one too), or cannot be read: a file that carries one is not removed
// with it.
bool CarriesAttributeFork(const std::string& path, const ForkLookup& lookup,
                          const std::string& besides = "");

// The resource fork's bytes as the place found holds them: the attribute's, read again.
Result<std::vector<uint8_t>> ReadAttributeFork(const FoundFork& found, const ForkLookup& lookup);
// Takes the fork found in an attribute away from the file at path (the data fork, or the backup
// it was moved aside as, which carries its attributes along): the attribute only, never the file.
Status RemoveAttributeFork(const FoundFork& found, const std::string& path);

// Whether any place holds a resource fork at all, a damaged one too: a file with bytes, an
// attribute of the data fork with bytes, or an AppleDouble file with a resource fork entry that
// is not empty (macOS writes one with only the Finder information beside many files).
bool AnyForkPlaceIsThere(const std::string& dataForkPath, const ForkLookup& lookup);

// What the first such place holds, where none holds the movie: "clip.qtr holds no 'moov'
// resource", or why it cannot be read; nothing when no place holds a resource fork.
std::optional<std::string> WhatTheForkPlacesHold(const std::string& dataForkPath,
                                                 const ForkLookup& lookup);

}  // namespace movie::shapes

#endif
