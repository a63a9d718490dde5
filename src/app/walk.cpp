#include "walk.h"

#include <algorithm>

#include "file_names.h"
#include "fork_places.h"
#include "text.h"

namespace {

platform::Disk& Disk() { return platform::CurrentDisk(); }

bool EndsWithFolded(const std::string& name, std::string_view suffix) {
  return name.size() > suffix.size() &&
         platform::EqualFolded(std::string_view(name).substr(name.size() - suffix.size()), suffix);
}

// A resource fork kept for the data fork beside it (its place named by the fork-places table),
// or a file of the tool's own.
bool IsNoInputOfItsOwn(const std::string& folder, const std::string& name) {
  if (movie::shapes::IsForkPlaceName(name)) return true;
  if (name.find(".kestrune-") != std::string::npos) return true;  // an interrupted run's
  if (EndsWithFolded(name, ".bak")) {
    // The data fork of a conversion whose movie is there: kept until the run removes it.
    std::string movie = name;
    movie.resize(movie.size() - 4);
    return Disk().FindNoCase(folder, movie + ".mov").has_value();
  }
  return false;
}

std::string Join(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : platform::JoinPath(folder, name);
}

bool List(const std::string& folder, int depth, WalkListing* listing) {
  std::vector<std::string> names;
  listing->status = Disk().List(folder, &names);
  if (!listing->status.ok()) {
    listing->failedFolder = folder;
    return false;
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = Join(folder, name);
    const platform::EntryKind kind = Disk().Kind(path);
    if (kind == platform::EntryKind::kFolder) {
      // A folder of the tool's own (an archive unpacked) is no input either.
      if (movie::shapes::IsForkFolderName(name) || name.find(".kestrune-") != std::string::npos ||
          depth >= kMaxWalkDepth)
        continue;
      if (!List(path, depth + 1, listing)) return false;
      continue;
    }
    if (kind != platform::EntryKind::kFile && kind != platform::EntryKind::kLink) continue;
    if (IsNoInputOfItsOwn(folder, name)) continue;
    if (listing->found.size() >= kMaxWalkFiles) {
      listing->status = {platform::Errc::kOther,
                         "more than " + std::to_string(kMaxWalkFiles) + " files"};
      listing->failedFolder = folder;
      return false;
    }
    FoundInput found;
    found.path = path;
    found.folder = folder;
    found.name = name;
    found.isLink = kind == platform::EntryKind::kLink;
    listing->found.push_back(std::move(found));
  }
  return true;
}

}  // namespace

WalkListing WalkFolder(const std::string& folder) {
  WalkListing listing;
  if (!List(folder, 0, &listing)) return listing;
  // Every name is known before any file is read as an input, and every input is known before
  // anything is written. What a file is, its conversion recognises, once.
  for (FoundInput& found : listing.found) {
    if (found.isLink) {
      found.kind = InputKind::kLink;
      continue;
    }
    // A backup beside the resource fork of the movie of its name, with no movie of that name:
    // what an interrupted run left. The walk goes on from it as a run given the movie's name
    // does.
    if (EndsWithFolded(found.name, ".bak")) {
      const std::string movie = Join(found.folder, pipeline::FileName(found.name).WithExtension("MOV").str());
      if (movie::shapes::FindResourceFork(movie, movie::shapes::FileLookup()) ||
          movie::shapes::FindOwnResourceFork(found.path, movie::shapes::FileLookup())) {
        found.name = platform::BaseName(movie);
        found.path = movie;
        found.kind = InputKind::kTwoFile;
      }
    }
  }
  return listing;
}

const char* InputKindName(InputKind kind) {
  switch (kind) {
    case InputKind::kMacBinary: return "MacBinary";
    case InputKind::kKeptWrapper: return "BinHex or AppleSingle";
    case InputKind::kTwoFile: return "data fork and resource fork";
    case InputKind::kDiskImage: return "disk image";
    case InputKind::kFlatMovie: return "flat movie";
    case InputKind::kOrphan: return "data fork without its movie";
    case InputKind::kDamaged: return "damaged";
    case InputKind::kLink: return "link, not followed";
    case InputKind::kOther: return "not a movie";
  }
  return "not a movie";
}

bool WalkConverts(InputKind kind) {
  return kind == InputKind::kMacBinary || kind == InputKind::kKeptWrapper ||
         kind == InputKind::kTwoFile || kind == InputKind::kDiskImage ||
         kind == InputKind::kDamaged;
}
