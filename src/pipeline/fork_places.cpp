// The table of places a resource fork may lie in beside its data fork (see fork_places.h), and
// the walk over it.
#include "fork_places.h"

#include <algorithm>

#include "file.h"
#include "result_codes.h"
#include "reader.h"
#include "text.h"
#include "apple_single.h"
#include "util.h"  // ChangeExtension, CompareNoCase

namespace movie::shapes {
namespace {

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
                std::vector<NameRole> roles, std::size_t levelsUp = 0) {
  std::string shown;
  for (std::size_t i = 0; i < levelsUp; ++i) shown += "../";
  for (std::size_t i = 0; i < names.size(); ++i) shown += (i ? "/" : "") + names[i];
  return ForkPlace{kind, folder, std::move(names), std::move(roles), std::move(shown), ""};
}

// The folders above the movie's, with the names that lead back down to it, nearest first: the
// movie's folder itself with none, then its parent with the folder's name, and so on.
// Above the movie's folder the climb goes up its real path (links resolved), so that a folder
// above the one the path as typed names is looked in too ("clip.mov" typed inside a/b finds
// a/__MACOSX/b/._clip.mov); nothing but these __MACOSX folders is looked for there.
void AddMacOsxPlaces(const std::string& dataForkPath, std::vector<ForkPlace>& places) {
  std::string folder = DirectoryName(dataForkPath);
  const std::optional<std::string> real = platform::CurrentDisk().CanonicalPath(folder);
  std::vector<std::string> below;
  for (std::size_t level = 0; level <= kMaxMacOsxDepth; ++level) {
    std::vector<std::string> names{std::string(kMacOsxFolder)};
    names.insert(names.end(), below.begin(), below.end());
    names.push_back(std::string(kAppleDoublePrefix) + BaseName(dataForkPath));
    std::vector<NameRole> roles(names.size(), NameRole::kMirror);
    roles.front() = NameRole::kFixed;
    roles.back() = NameRole::kPrefixed;
    places.push_back(
        Place(ForkPlaceKind::kMacOsxFolder, folder, std::move(names), std::move(roles), level));
    if (level == 0 && real) folder = *real;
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

// Whether `found`, a spelling of the place's name `wanted` that matches it only ignoring case,
// carries exactly the name of another entry of `mirror` (the folder the name stands for an entry
// of), which is there beside the data fork's own: then it is that entry's sidecar, not ours.
bool ClaimedByAnother(NameRole role, const std::string& wanted, const std::string& found,
                      const std::string& mirror, const std::string& dataForkName,
                      const ForkLookup& lookup) {
  if (found == wanted) return false;
  const auto lists = [&](const std::vector<std::string>& entries, const std::string& name) {
    return std::find(entries.begin(), entries.end(), name) != entries.end();
  };
  std::string own, owner;
  switch (role) {
    case NameRole::kFixed: return false;
    case NameRole::kMirror: own = wanted, owner = found; break;
    case NameRole::kPrefixed: {
      const std::size_t cut = kAppleDoublePrefix.size();
      own = wanted.substr(cut), owner = found.substr(cut);
      break;
    }
    case NameRole::kSuffixed: {
      const std::size_t cut = kRsrcFileSuffix.size();
      own = wanted.substr(0, wanted.size() - cut), owner = found.substr(0, found.size() - cut);
      break;
    }
    case NameRole::kStem:
      // Another file of the stem `found` carries, whatever its extension: the companion's rule.
      return movie::StemClaimedByAnother(found, dataForkName, lookup.entries(mirror));
  }
  if (owner == own) return false;
  const std::vector<std::string> entries = lookup.entries(mirror);
  // Where the data fork's own name is not listed as typed (a file system that ignores case),
  // the entry listed is the data fork itself.
  return lists(entries, owner) && lists(entries, own);
}

// The path of the place's file from its i-th name on, resolved name by name over every spelling
// that is ours; nothing when a name is not there. mirror is the folder the next name stands for
// an entry of.
std::optional<std::string> ResolveFrom(const ForkPlace& place, std::size_t i,
                                       const std::string& path, const std::string& mirror,
                                       const std::string& dataForkName, const ForkLookup& lookup) {
  if (i == place.names.size()) {
    if (!lookup.exists(path)) return std::nullopt;
    return path;
  }
  const std::string& wanted = place.names[i];
  for (const std::string& found : lookup.findIgnoringCase(path, wanted)) {
    if (ClaimedByAnother(place.roles[i], wanted, found, mirror, dataForkName, lookup)) continue;
    const std::string next = place.roles[i] == NameRole::kMirror ? JoinPath(mirror, wanted) : mirror;
    if (auto resolved =
            ResolveFrom(place, i + 1, JoinPath(path, found), next, dataForkName, lookup))
      return resolved;
  }
  return std::nullopt;
}

std::optional<std::string> Resolve(const ForkPlace& place, const std::string& dataForkName,
                                   const ForkLookup& lookup) {
  return ResolveFrom(place, 0, place.folder, place.folder, dataForkName, lookup);
}

// The first name of the resolved place, from its folder down, that is a link; nothing when none.
std::optional<std::string> FirstLink(const ForkPlace& place, const std::string& path,
                                     const ForkLookup& lookup) {
  std::vector<std::string> prefixes;
  for (std::string at = path; at != place.folder && !at.empty(); at = DirectoryName(at)) {
    prefixes.push_back(at);
    if (prefixes.size() > place.names.size()) break;
  }
  for (auto it = prefixes.rbegin(); it != prefixes.rend(); ++it) {
    if (lookup.isLink(*it)) return *it;
  }
  return std::nullopt;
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

// The bytes of the place's attribute of the data fork; nothing when it has none. A data fork
// that is a link has no attribute of its own here: what it leads to is not read.
Result<std::optional<std::vector<uint8_t>>> AttributeOf(const ForkPlace& place,
                                                        const std::string& dataForkPath,
                                                        const ForkLookup& lookup) {
  if (!lookup.attribute || !lookup.exists(dataForkPath) || lookup.isLink(dataForkPath))
    return std::optional<std::vector<uint8_t>>();
  return lookup.attribute(dataForkPath, place.attribute);
}

// Whether the place's attribute of the file holds bytes, or cannot be read (a fork may be there).
bool AttributeHoldsBytes(const ForkPlace& place, const std::string& path, const ForkLookup& lookup) {
  auto bytes = AttributeOf(place, path, lookup);
  return !bytes || (*bytes && !(*bytes)->empty());
}

// The fork in the place's attribute of the data fork, when it holds the wanted resource; a fork
// that cannot be read is the first failure when there is none yet.
std::optional<FoundFork> InAttribute(const ForkPlace& place, const std::string& dataForkPath,
                                     const ForkLookup& lookup, uint32_t wanted,
                                     std::optional<Error>& firstFailure) {
  auto bytes = AttributeOf(place, dataForkPath, lookup);
  if (bytes && (!*bytes || (*bytes)->empty())) return std::nullopt;
  auto fork = bytes ? ResourceFork::Parse(std::move(**bytes), place.shown)
                    : Result<ResourceFork>(std::move(bytes).error());
  if (!fork) {
    if (!firstFailure) firstFailure = std::move(fork).error();
    return std::nullopt;
  }
  if (!fork->First(wanted)) return std::nullopt;
  return FoundFork{place, dataForkPath, FoundFork::Holder::kAttribute, false, std::nullopt,
                   std::move(*fork)};
}

}  // namespace

ForkLookup FileLookup() {
  ForkLookup lookup;
  lookup.exists = [](const std::string& path) { return IsFile(path); };
  lookup.findIgnoringCase = [](const std::string& folder, const std::string& name) {
    return platform::CurrentDisk().FindAllNoCase(folder, name);
  };
  lookup.entries = [](const std::string& folder) {
    std::vector<std::string> names;
    (void)platform::CurrentDisk().List(folder, &names);
    return names;
  };
  lookup.isLink = [](const std::string& path) {
    return platform::LeadsElsewhere(platform::CurrentDisk(), path);
  };
  lookup.attribute = [](const std::string& path, const std::string& attribute) {
    return ReadAttributeBytes(path, attribute);
  };
  return lookup;
}

std::vector<ForkPlace> ForkPlaces(const std::string& dataForkPath) {
  const std::string folder = DirectoryName(dataForkPath);
  const std::string name = BaseName(dataForkPath);
  std::vector<ForkPlace> places;
  using enum NameRole;
  places.push_back(
      Place(ForkPlaceKind::kCompanion, folder, {CompanionName(dataForkPath)}, {kStem}));
  places.push_back(
      Place(ForkPlaceKind::kAppleDouble, folder, {std::string(kAppleDoublePrefix) + name}, {kPrefixed}));
  AddMacOsxPlaces(dataForkPath, places);
  places.push_back(
      Place(ForkPlaceKind::kNetatalk, folder, {std::string(kNetatalkFolder), name}, {kFixed, kMirror}));
  places.push_back(
      Place(ForkPlaceKind::kEmulatorFolder, folder, {std::string(kEmulatorFolder), name}, {kFixed, kMirror}));
  places.push_back(
      Place(ForkPlaceKind::kRsrcSuffix, folder, {name + std::string(kRsrcFileSuffix)}, {kSuffixed}));
  places.push_back(Place(ForkPlaceKind::kRsrcSuffix, folder,
                         {ReplaceExtension(name, std::string(kRsrcFileSuffix.substr(1)))}, {kStem}));
  for (const char* attribute : platform::kResourceForkAttributes) {
    ForkPlace place = Place(ForkPlaceKind::kAttribute, folder, {name}, {kFixed});
    place.attribute = attribute;
    place.shown = platform::ShownAttribute(name, attribute);
    places.push_back(std::move(place));
  }
  // A place that is the data fork itself, or one listed already, goes.
  std::vector<ForkPlace> kept;
  for (ForkPlace& place : places) {
    const bool self = place.kind != ForkPlaceKind::kAttribute && place.names.size() == 1 &&
                      SameNameIgnoringCase(place.names[0], name);
    bool again = false;
    for (const ForkPlace& k : kept)
      again = again || (k.folder == place.folder && k.names == place.names &&
                        k.attribute == place.attribute);
    if (!self && !again) kept.push_back(std::move(place));
  }
  return kept;
}

bool IsForkFolderName(const std::string& name) {
  return platform::EqualFolded(name, kMacOsxFolder) || platform::EqualFolded(name, kNetatalkFolder) ||
         platform::EqualFolded(name, kEmulatorFolder);
}

bool IsForkPlaceName(const std::string& name) {
  const auto endsWith = [&](std::string_view suffix) {
    return name.size() > suffix.size() &&
           platform::EqualFolded(std::string_view(name).substr(name.size() - suffix.size()), suffix);
  };
  // A companion is a name whose companion it is itself: clip.qtr.
  return name.rfind(kAppleDoublePrefix, 0) == 0 || platform::EqualFolded(CompanionName(name), name) ||
         endsWith(kRsrcFileSuffix);
}

std::string DescribeForkPlaces(const std::vector<ForkPlace>& places, bool macOsxOnce) {
  std::string text;
  bool macOsxTold = false;
  bool attributeTold = false;
  for (const ForkPlace& place : places) {
    std::string shown = place.shown;
    if (place.kind == ForkPlaceKind::kMacOsxFolder && macOsxOnce) {
      // The __MACOSX folders of every folder above: told once.
      if (macOsxTold) continue;
      macOsxTold = true;
      shown = "__MACOSX/.../" + place.names.back();
    }
    // The data fork's attributes: the file told once, then each attribute's name.
    if (place.kind == ForkPlaceKind::kAttribute && attributeTold) shown = place.attribute;
    attributeTold = place.kind == ForkPlaceKind::kAttribute;
    text += (text.empty() ? "" : ", ") + shown;
  }
  return text;
}

namespace {

// The first place that holds a resource fork at all, and the file there (the data fork itself
// for one of its attributes).
std::optional<std::pair<ForkPlace, std::string>> FirstPlaceHolding(const std::string& dataForkPath,
                                                                   const ForkLookup& lookup) {
  for (const ForkPlace& place : ForkPlaces(dataForkPath)) {
    if (place.kind == ForkPlaceKind::kAttribute) {
      if (AttributeHoldsBytes(place, dataForkPath, lookup)) return std::pair(place, dataForkPath);
      continue;
    }
    auto path = Resolve(place, BaseName(dataForkPath), lookup);
    if (!path) continue;
    const auto held = std::pair(place, *path);
    auto input = FileInput::Open(*path);
    if (!input) return held;  // there, though it cannot be read
    uint8_t magic[4];
    if (input->size() < sizeof magic || !input->ReadAt(0, magic).ok() || !HasAppleMagic(magic)) {
      if (input->size() != 0) return held;
      continue;
    }
    auto table = ReadAppleTable(*input);
    if (!table) return held;
    const AppleEntry* fork = table->Find(kAppleResourceForkEntry);
    if (fork && fork->length != 0) return held;
  }
  return std::nullopt;
}

}  // namespace

bool AnyForkPlaceIsThere(const std::string& dataForkPath, const ForkLookup& lookup) {
  return FirstPlaceHolding(dataForkPath, lookup).has_value();
}

std::optional<std::string> WhatTheForkPlacesHold(const std::string& dataForkPath,
                                                 const ForkLookup& lookup) {
  auto held = FirstPlaceHolding(dataForkPath, lookup);
  if (!held) return std::nullopt;
  const auto& [place, path] = *held;
  Result<ResourceFork> fork = Fail(fnfErr, "");
  const std::string shown = place.kind == ForkPlaceKind::kAttribute ? place.shown : BaseName(path);
  if (place.kind == ForkPlaceKind::kAttribute) {
    auto bytes = AttributeOf(place, path, lookup);
    if (!bytes) {
      fork = std::move(bytes).error();
    } else if (!*bytes) {  // gone since it was seen
      fork = Fail(fnfErr, shown + ": not found");
    } else {
      fork = ResourceFork::Parse(std::move(**bytes), shown);
    }
  } else {
    fork = ResourceFork::Read(path);
  }
  return fork ? shown + " holds no 'moov' resource" : fork.error().reason;
}

Result<FoundFork> FindResourceFork(const std::string& dataForkPath, const ForkLookup& lookup,
                                   uint32_t wanted) {
  const std::vector<ForkPlace> places = ForkPlaces(dataForkPath);
  const std::string dataForkName = BaseName(dataForkPath);
  std::optional<Error> firstFailure;
  for (const ForkPlace& place : places) {
    if (place.kind == ForkPlaceKind::kAttribute) {
      if (auto found = InAttribute(place, dataForkPath, lookup, wanted, firstFailure))
        return std::move(*found);
      continue;
    }
    auto path = Resolve(place, dataForkName, lookup);
    if (!path) continue;
    if (auto link = FirstLink(place, *path, lookup))
      return Fail(ioErr, *link + ": is a link; a resource fork is never read or rewritten "
                                 "through a link: put the file it leads to in its place and "
                                 "try again");
    auto fork = ResourceFork::Read(*path);
    if (!fork) {
      if (!firstFailure) firstFailure = std::move(fork).error();
      continue;
    }
    if (!fork->First(wanted)) continue;
    FoundFork found{place, *path, FoundFork::Holder::kRawFork, false, std::nullopt,
                    std::move(*fork)};
    if (auto described = DescribeHolder(*path, found); !described) {
      if (!firstFailure) firstFailure = std::move(described).error();
      continue;
    }
    if (place.kind == ForkPlaceKind::kEmulatorFolder) {
      ForkPlace finf = place;
      finf.names[0] = ".finf";
      found.finderInfoPath = Resolve(finf, dataForkName, lookup);
    }
    return found;
  }
  std::string reason = BaseName(dataForkPath) + ": no resource fork with a movie; looked for " +
                       DescribeForkPlaces(places);
  if (firstFailure) reason += " (" + firstFailure->reason + ")";
  return Fail(fnfErr, reason);
}

std::optional<FoundFork> FindOwnResourceFork(const std::string& path, const ForkLookup& lookup) {
  std::optional<Error> failure;
  for (const ForkPlace& place : ForkPlaces(path)) {
    if (place.kind != ForkPlaceKind::kAttribute) continue;
    if (auto found = InAttribute(place, path, lookup, FourCC("moov"), failure)) return found;
  }
  return std::nullopt;
}

bool CarriesAttributeFork(const std::string& path, const ForkLookup& lookup,
                          const std::string& besides) {
  for (const ForkPlace& place : ForkPlaces(path)) {
    if (place.kind == ForkPlaceKind::kAttribute && place.attribute != besides &&
        AttributeHoldsBytes(place, path, lookup))
      return true;
  }
  return false;
}

Result<std::vector<uint8_t>> ReadAttributeFork(const FoundFork& found, const ForkLookup& lookup) {
  auto bytes = AttributeOf(found.place, found.path, lookup);
  MOVIE_TRY(bytes);
  if (!*bytes) return Fail(fnfErr, found.place.shown + ": is no longer there");
  return std::move(**bytes);
}

Status RemoveAttributeFork(const FoundFork& found, const std::string& path) {
  const platform::IoStatus removed =
      platform::CurrentDisk().RemoveAttribute(path, found.place.attribute);
  if (!removed.ok())
    return Fail(ioErr, platform::ShownAttribute(path, found.place.attribute) +
                           ": the resource fork could not be taken away: " +
                           platform::Describe(removed));
  return Ok();
}

}  // namespace movie::shapes
