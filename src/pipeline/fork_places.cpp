// The table of places a resource fork may lie in beside its data fork (see fork_places.h), and
// the walk over it.
#include "fork_places.h"

#include "file.h"
#include "result_codes.h"
#include "reader.h"
#include "apple_single.h"
#include "util.h"  // ChangeExtension, CompareNoCase

namespace movie::shapes {
namespace {

constexpr uint32_t kMovieType = FourCC("moov");
constexpr std::size_t kMaxReplacedExtension = 3;

// The name with its extension replaced by ext, by the rule the driver forms its names with
// (ChangeExtension: at most three characters after the last '.').
std::string ReplaceExtension(const std::string& name, const std::string& ext) {
  std::vector<char> buffer(name.begin(), name.end());
  buffer.resize(name.size() + kMaxReplacedExtension + 2, '\0');
  ChangeExtension(buffer.data(), "");  // "clip." from "clip.mov" or "clip"
  return std::string(buffer.data()) + ext;
}

bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
  return CompareNoCase(a.c_str(), b.c_str()) == 0;
}

ForkPlace Place(ForkPlaceKind kind, const std::string& folder, std::vector<std::string> names,
                std::size_t levelsUp = 0) {
  std::string shown;
  for (std::size_t i = 0; i < levelsUp; ++i) shown += "../";
  for (std::size_t i = 0; i < names.size(); ++i) shown += (i ? "/" : "") + names[i];
  return ForkPlace{kind, folder, std::move(names), std::move(shown)};
}

// The folders above the movie's, with the names that lead back down to it, nearest first: the
// movie's folder itself with none, then its parent with the folder's name, and so on.
void AddMacOsxPlaces(const std::string& dataForkPath, std::vector<ForkPlace>& places) {
  std::string folder = DirectoryName(dataForkPath);
  std::vector<std::string> below;
  for (std::size_t level = 0; level <= kMaxMacOsxDepth; ++level) {
    std::vector<std::string> names{"__MACOSX"};
    names.insert(names.end(), below.begin(), below.end());
    names.push_back("._" + BaseName(dataForkPath));
    places.push_back(Place(ForkPlaceKind::kMacOsxFolder, folder, std::move(names), level));
    if (folder.empty()) return;
    const std::string component = BaseName(folder);
    const std::string parent = DirectoryName(folder);
    // The root, a drive ("C:") or ".." end the climb: no folder name leads back down from them.
    if (component.empty() || component == ".." || component.back() == ':' || parent == folder)
      return;
    if (component != ".") below.insert(below.begin(), component);
    folder = parent;
  }
}

// The path of the place's file, resolved name by name; nothing when a name is not there.
std::optional<std::string> Resolve(const ForkPlace& place, const ForkLookup& lookup) {
  std::string path = place.folder;
  for (const std::string& name : place.names) {
    auto found = lookup.findIgnoringCase(path, name);
    if (!found) return std::nullopt;
    path = JoinPath(path, *found);
  }
  return lookup.exists(path) ? std::optional<std::string>(path) : std::nullopt;
}

// What kind of file holds the fork read from path.
Status DescribeHolder(const std::string& path, FoundFork& found) {
  auto input = FileInput::Open(path);
  MOVIE_TRY(input);
  uint8_t magic[4];
  if (input->size() < sizeof magic) return Ok();
  MOVIE_TRY(input->ReadAt(0, magic));
  if (!HasAppleMagic(magic)) return Ok();
  auto table = ReadAppleTable(*input);
  MOVIE_TRY(table);
  found.holder = FoundFork::Holder::kAppleDouble;
  for (const AppleEntry& e : table->entries) {
    if (e.id != kAppleResourceForkEntry) found.otherEntries = true;
  }
  return Ok();
}

}  // namespace

ForkLookup FileLookup() {
  ForkLookup lookup;
  lookup.exists = [](const std::string& path) { return IsFile(path); };
  lookup.findIgnoringCase = [](const std::string& folder, const std::string& name) {
    return platform::CurrentDisk().FindNoCase(folder, name);
  };
  return lookup;
}

std::vector<ForkPlace> ForkPlaces(const std::string& dataForkPath) {
  const std::string folder = DirectoryName(dataForkPath);
  const std::string name = BaseName(dataForkPath);
  std::vector<ForkPlace> places;
  places.push_back(Place(ForkPlaceKind::kCompanion, folder, {CompanionName(dataForkPath)}));
  places.push_back(Place(ForkPlaceKind::kAppleDouble, folder, {"._" + name}));
  AddMacOsxPlaces(dataForkPath, places);
  places.push_back(Place(ForkPlaceKind::kNetatalk, folder, {".AppleDouble", name}));
  places.push_back(Place(ForkPlaceKind::kEmulatorFolder, folder, {".rsrc", name}));
  places.push_back(Place(ForkPlaceKind::kRsrcSuffix, folder, {name + ".rsrc"}));
  places.push_back(Place(ForkPlaceKind::kRsrcSuffix, folder, {ReplaceExtension(name, "rsrc")}));
  // A place that is the data fork itself, or one listed already, goes.
  std::vector<ForkPlace> kept;
  for (ForkPlace& place : places) {
    const bool self = place.names.size() == 1 && SameNameIgnoringCase(place.names[0], name);
    bool again = false;
    for (const ForkPlace& k : kept)
      again = again || (k.folder == place.folder && k.names == place.names);
    if (!self && !again) kept.push_back(std::move(place));
  }
  return kept;
}

std::string DescribeForkPlaces(const std::vector<ForkPlace>& places, bool macOsxOnce) {
  std::string text;
  bool macOsxTold = false;
  for (const ForkPlace& place : places) {
    std::string shown = place.shown;
    if (place.kind == ForkPlaceKind::kMacOsxFolder && macOsxOnce) {
      // The __MACOSX folders of every folder above: told once.
      if (macOsxTold) continue;
      macOsxTold = true;
      shown = "__MACOSX/.../" + place.names.back();
    }
    text += (text.empty() ? "" : ", ") + shown;
  }
  return text;
}

bool AnyForkPlaceIsThere(const std::string& dataForkPath, const ForkLookup& lookup) {
  for (const ForkPlace& place : ForkPlaces(dataForkPath)) {
    auto path = Resolve(place, lookup);
    if (!path) continue;
    auto input = FileInput::Open(*path);
    if (!input) return true;  // there, though it cannot be read: the conversion says why
    uint8_t magic[4];
    if (input->size() < sizeof magic || !input->ReadAt(0, magic).ok() || !HasAppleMagic(magic)) {
      if (input->size() != 0) return true;
      continue;
    }
    auto table = ReadAppleTable(*input);
    if (!table) return true;
    const AppleEntry* fork = table->Find(kAppleResourceForkEntry);
    if (fork && fork->length != 0) return true;
  }
  return false;
}

Result<FoundFork> FindResourceFork(const std::string& dataForkPath, const ForkLookup& lookup) {
  const std::vector<ForkPlace> places = ForkPlaces(dataForkPath);
  std::optional<Error> firstFailure;
  for (const ForkPlace& place : places) {
    auto path = Resolve(place, lookup);
    if (!path) continue;
    auto fork = ResourceFork::Read(*path);
    if (!fork) {
      if (!firstFailure) firstFailure = std::move(fork).error();
      continue;
    }
    if (!fork->First(kMovieType)) continue;
    FoundFork found{place, *path, FoundFork::Holder::kRawFork, false, std::nullopt,
                    std::move(*fork)};
    if (auto described = DescribeHolder(*path, found); !described) {
      if (!firstFailure) firstFailure = std::move(described).error();
      continue;
    }
    if (place.kind == ForkPlaceKind::kEmulatorFolder) {
      ForkPlace finf = place;
      finf.names[0] = ".finf";
      found.finderInfoPath = Resolve(finf, lookup);
    }
    return found;
  }
  std::string reason = BaseName(dataForkPath) + ": no resource fork with a movie; looked for " +
                       DescribeForkPlaces(places);
  if (firstFailure) reason += " (" + firstFailure->reason + ")";
  return Fail(fnfErr, reason);
}

}  // namespace movie::shapes
