// The walk of a folder: every file of the tree, listed before anything is written, without
// following a link, and what each one is. The companions and sidecars a conversion consumes, the
// backups beside their movies and the tool's own temporary files are no inputs of their own.
#ifndef KESTRUNE_APP_WALK_H
#define KESTRUNE_APP_WALK_H

#include <optional>
#include <string>
#include <vector>

#include "classify.h"
#include "disk.h"

struct FoundInput {
  std::string path;    // the folder as typed, joined with the path below it
  std::string folder;  // the folder it lies in (DirectoryName of path)
  std::string name;    // its name in that folder
  // Known from its name alone: a link (never followed, left alone), or the data fork an
  // interrupted run moved aside; else its conversion recognises it.
  std::optional<InputKind> kind;
  bool isLink = false;
};

struct WalkListing {
  std::vector<FoundInput> found;  // in the order of the tree, each folder's names sorted
  platform::IoStatus status;      // a folder that could not be listed stops the walk
  std::string failedFolder;
};

// Folders deeper than this are not walked (a loop of bind mounts, say).
constexpr int kMaxWalkDepth = 64;
// Files listed in one walk at most.
constexpr std::size_t kMaxWalkFiles = 1000000;

WalkListing WalkFolder(const std::string& folder);

#endif
