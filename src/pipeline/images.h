// The files of a Macintosh disk image (HFS or HFS+; bare, behind an Apple Partition Map, on a
// hybrid ISO 9660 disc, or a Disk Copy 4.2 floppy image), each with its forks as stretches of
// the host file the image lies in, and the names their flattened copies get beside the image.
// The image is only ever read.
#ifndef KESTRUNE_PIPELINE_IMAGES_H
#define KESTRUNE_PIPELINE_IMAGES_H

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "file.h"
#include "outputs.h"
#include "pipeline.h"
#include "result.h"
#include "volume.h"

namespace pipeline {

// A file of the image.
struct VolumeEntry {
  std::string name;       // UTF-8, as on the volume
  uint32_t type = 0, creator = 0;
  uint32_t created = 0, modified = 0;  // seconds since the start of 1904
  std::string volumePath;  // "Intro/clip"
  std::string hostFolder;  // "Quick Clips/Intro", where its flattened copy goes
  Slices data, resource;
  std::size_t volume = 0;
  std::vector<std::string> folders;
};

class DiskImage {
 public:
  // The image's volumes; nothing when the bytes are no disk image. `file` is the image opened
  // over `image`. A whole file of the host may also be a disk held in a container (a raw CD
  // rip and its .cue, a UDIF image), read through a view of it; so may bytes of a host file
  // within it (a MacBinary file's data fork) that are a UDIF image.
  // HFS names the Finder gives no script for are read in `encoding` (none: Mac Roman).
  static Result<std::optional<DiskImage>> Open(const Slices& image, movie::File& file,
                                               bool wholeHostFile,
                                               std::optional<movie::MacEncoding> encoding);
  // Whether a name with bytes above 127 was read as Mac Roman, no script given for it.
  bool ReadAsRoman() const;

  // Every file of every volume, with its copy's folder below outputBase (a folder per volume
  // when there are several). The folders' names are given out in names first, so that a
  // movie's name (AssignOutputNames, with the same names) is numbered around them; an image
  // stored on this one's volume gives out its own in the same names.
  std::vector<VolumeEntry> Files(const std::string& outputBase,
                                 std::map<std::string, FolderNames>& names) const;
  // The other files of the entry's folder on its volume, by name as its data references name it
  // (an HFS name's bytes read as Mac Roman).
  std::vector<std::pair<std::string, Slices>> Neighbours(const VolumeEntry& entry) const;
  // The files whose catalog record is damaged, which are not among Files().
  std::vector<DamagedFile> Damaged() const;

 private:
  Slices image_;
  std::vector<hfs::Volume> volumes_;
};

// The read plan of an image's files (or movies): the order their bytes are read in, by where each
// one's first bytes lie (the first extent of its data or its resource fork, whichever comes first
// in the image; a movie's resource fork held since recognition counts for nothing); ties in
// catalogue order, and files without bytes last. Read so, the image is
// read from its start towards its end, and each chunk of a compressed image is decoded once for
// all the files it holds.
std::vector<std::size_t> ReadPlan(const std::vector<VolumeEntry>& files);
std::vector<std::size_t> ReadPlan(const std::vector<ImageMovie>& movies);

// What is learnt of an image's files in the read plan's order, told in catalogue order: Tell(i,
// tell) calls tell once the items before i have all been told (at once when they have).
class InCatalogueOrder {
 public:
  explicit InCatalogueOrder(std::size_t count) : waiting_(count) {}
  void Tell(std::size_t index, std::function<void()> tell);

 private:
  std::vector<std::function<void()>> waiting_;
  std::size_t next_ = 0;
};

// Gives each movie its output's name in its folder: the Macintosh name made one the host takes,
// ".mov" added, numbered where names clash with one given out before (names holds them, folder
// by folder); then each orphan, after the movies. A movie named already (one of an image stored
// on the volume, named with that image's folders) keeps its name.
void AssignOutputNames(std::vector<ImageMovie>& movies, std::vector<ImageMovie>& orphans,
                       std::map<std::string, FolderNames>& names);

// The folder an image's movies go in, named after the image ("Quick Clips" for
// "Quick Clips.iso").
std::string ImageFolderName(const std::string& imageName);

// The folders numbered after an input's folder that are looked into for one of its own.
constexpr unsigned kMaxOwnFolders = 100;

// Moves the outputs of a disk image or an unpacked archive into a folder of the input's own:
// the first of found.volumeBase (named found.volumeFolder, "Disk") and "Disk 2", "Disk 3", ...
// beside it that no other input of the run has claimed (options.claimed), and that is absent or
// holds only this input's movies, so that typed runs, walks and reruns all find the same one.
// Holding only its movies: every file in the folder's tree, no link followed, is the output of
// one of its movies and is that movie (IsFlattenedFrom, as a rerun judges it), or the output of
// one of its orphans and a complete movie (as the rebuild writes one), or one of ours an
// interrupted run leaves (`*.kestrune-partial`, `*.kestrune-scratch`); empty folders count for
// nothing; a link or any other file makes the folder another's. Every movie's and orphan's
// output and folder, and volumeFolder and volumeBase, are moved to it. Fails (dupFNErr) when the
// first kMaxOwnFolders folders are all another's.
Status TakeOwnFolder(Recognised& found, const Options& options);

}  // namespace pipeline

#endif
