// The files of a disk image (see images.h).
#include "images.h"

#include <cstring>
#include <algorithm>
#include <limits>
#include <map>
#include <utility>

#include "disk.h"
#include "movies.h"
#include "outputs.h"
#include "result_codes.h"
#include "resume.h"

namespace pipeline {
namespace {

// How far a folder that may be another's is looked into: past this it is another's.
constexpr int kMaxOwnFolderDepth = 128;
constexpr std::size_t kMaxOwnFolderEntries = std::size_t{1} << 16;

std::vector<FileRange> RangesOf(const hfs::Fork& fork) {
  std::vector<FileRange> ranges;
  for (const hfs::Extent& extent : fork.extents) ranges.push_back({extent.offset, extent.length});
  return ranges;
}

std::string HostName(const std::string& macName) {
  return platform::ToHostName(HostSafeName(macName));
}

// A file of ours by its name, left by an interrupted run: a flattened movie's temporary file or
// a scratch file, with a number after its suffix where the name was taken ("-2").
bool IsOursByName(const std::string& name) {
  for (const char* suffix : {kFlattenPartialSuffix, kScratchSuffix}) {
    const std::size_t at = name.rfind(suffix);
    if (at == std::string::npos || at == 0) continue;
    const std::string number = name.substr(at + std::strlen(suffix));
    if (number.empty()) return true;
    if (number.size() > 1 && number[0] == '-' &&
        number.find_first_not_of("0123456789", 1) == std::string::npos)
      return true;
  }
  return false;
}

// What may lie at an output's path in a folder of the input's own: the movie it is the output
// of, or an orphan's rebuilt movie.
struct OwnOutput {
  const MacFile* file = nullptr;
  bool orphan = false;
};

bool IsOwnOutput(const OwnOutput& own, const std::string& path) {
  if (!own.orphan) return IsFlattenedFrom(*own.file, path);
  if (platform::LeadsElsewhere(platform::CurrentDisk(), path)) return false;
  auto whole = Slices::WholeFile(path);
  if (!whole) return false;
  auto complete = HoldsCompleteMovie(*whole);
  return complete.ok() && *complete;
}

// Whether every file in the folder's tree is one that may lie there (see TakeOwnFolder).
bool HoldsOnly(const std::string& folder, const std::map<std::string, OwnOutput>& outputs,
               int depth, std::size_t& entries) {
  platform::Disk& disk = platform::CurrentDisk();
  std::vector<std::string> names;
  if (depth > kMaxOwnFolderDepth || !disk.List(folder, &names).ok()) return false;
  for (const std::string& name : names) {
    if (++entries > kMaxOwnFolderEntries) return false;
    const std::string path = platform::JoinPath(folder, name);
    const platform::EntryKind kind = disk.Kind(path);
    if (kind == platform::EntryKind::kFolder) {
      if (platform::LeadsElsewhere(disk, path) || !HoldsOnly(path, outputs, depth + 1, entries))
        return false;
    } else if (kind == platform::EntryKind::kFile) {
      if (IsOursByName(name)) continue;
      const auto own = outputs.find(path);
      if (own == outputs.end() || !IsOwnOutput(own->second, path)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// The rest of path below folder ("" for folder itself, "/Intro/clip.mov" below it); nothing for
// a path elsewhere.
std::optional<std::string> Below(const std::string& folder, const std::string& path) {
  if (path.compare(0, folder.size(), folder) != 0) return std::nullopt;
  if (path.size() == folder.size()) return std::string();
  if (!platform::IsPathSeparator(path[folder.size()])) return std::nullopt;
  return path.substr(folder.size());
}

// Where the first byte of a fork lies in the image (its first range that holds any), or past
// every byte for an empty fork (or none).
constexpr uint64_t kNoBytes = std::numeric_limits<uint64_t>::max();
uint64_t FirstByte(const Slices& fork) {
  for (const FileRange& range : fork.ranges)
    if (range.length != 0) return range.offset;
  return kNoBytes;
}

std::vector<std::size_t> ByFirstByte(const std::vector<uint64_t>& firstBytes) {
  std::vector<std::size_t> plan(firstBytes.size());
  for (std::size_t i = 0; i < plan.size(); ++i) plan[i] = i;
  std::stable_sort(plan.begin(), plan.end(),
                   [&](std::size_t a, std::size_t b) { return firstBytes[a] < firstBytes[b]; });
  return plan;
}

}  // namespace

// Only the last extension goes: "Disc.1.iso" gives "Disc.1", while ".iso", whose one dot comes
// first, is kept whole.
std::string ImageFolderName(const std::string& imageName) {
  const std::string name = platform::BaseName(imageName);
  const std::size_t dot = name.rfind('.');
  return HostName(dot == std::string::npos || dot == 0 ? name : name.substr(0, dot));
}

Result<std::optional<DiskImage>> DiskImage::Open(const Slices& image, movie::File& file,
                                                 bool wholeHostFile,
                                                 std::optional<movie::MacEncoding> encoding) {
  DiskImage disk;
  disk.image_ = image;
  movie::File* volumes = &file;
  std::shared_ptr<movie::File> held;
  const auto hold = [&](movie::File contained) -> Status {
    held = std::make_shared<movie::File>(std::move(contained));
    auto size = held->Size();
    MOVIE_TRY(size);
    disk.image_ = Slices{image.path, {{0, *size}}, held};
    volumes = held.get();
    return movie::Ok();
  };
  if (wholeHostFile) {
    // The file itself, or the disk a raw CD rip or a UDIF image holds.
    auto opened = hfs::OpenImage(image.path);
    MOVIE_TRY(opened);
    if (opened->contained) MOVIE_TRY(hold(std::move(opened->file)));
  } else if (!image.view) {
    // A UDIF image in a wrapper or on a volume read in place (never one within a disk decoded
    // from another image, so that one decoded chunk is held at a time).
    auto udif = hfs::OpenUdifWithin(file);
    MOVIE_TRY(udif);
    if (*udif) MOVIE_TRY(hold(std::move(**udif)));
  }
  if (!held && !hfs::LooksLikeImage(*volumes)) return std::optional<DiskImage>();
  auto read = hfs::ReadImage(*volumes, encoding);
  MOVIE_TRY(read);
  disk.volumes_ = std::move(read).value();
  return std::optional<DiskImage>(std::move(disk));
}

bool DiskImage::ReadAsRoman() const {
  for (const hfs::Volume& volume : volumes_)
    if (volume.readAsRoman) return true;
  return false;
}

std::vector<DamagedFile> DiskImage::Damaged() const {
  std::vector<DamagedFile> damaged;
  const bool several = volumes_.size() > 1;
  for (const hfs::Volume& volume : volumes_) {
    for (const hfs::DamagedFile& file : volume.damaged) {
      std::string path = several ? volume.name + "/" : "";
      for (const std::string& folder : file.folders) path += folder + "/";
      damaged.push_back({path + file.name, file.reason});
    }
  }
  return damaged;
}

std::vector<VolumeEntry> DiskImage::Files(const std::string& outputBase,
                                          std::map<std::string, FolderNames>& names) const {
  std::vector<VolumeEntry> entries;
  const bool several = volumes_.size() > 1;
  for (std::size_t v = 0; v < volumes_.size(); ++v) {
    const hfs::Volume& volume = volumes_[v];
    for (const hfs::VolumeFile& file : volume.files) {
      VolumeEntry entry;
      entry.name = file.name;
      entry.type = file.type;
      entry.creator = file.creator;
      entry.created = file.created;
      entry.modified = file.modified;
      entry.volume = v;
      entry.folders = file.folders;
      for (const std::string& folder : file.folders) entry.volumePath += folder + "/";
      entry.volumePath += file.name;
      // Each folder spelled as its name was first given in its parent, whatever its case here.
      std::string host = outputBase;
      // names is keyed by the host path reached so far, so each step asks the parent's table and
      // then moves down: Intro is looked up under "Quick Clips", and "Quick Clips/Intro" is the
      // key for the next folder.
      const auto enter = [&](const std::string& macName) {
        host = platform::JoinPath(host, names[host].Folder(HostName(macName)));
      };
      if (several) enter(volume.name);
      for (const std::string& folder : file.folders) enter(folder);
      entry.hostFolder = host;
      // Extents count from the start of the image, which may begin further on in the host file:
      // with image_ starting at byte 128, an extent at 1000 lies at byte 1128.
      entry.data = image_.Sub(RangesOf(file.data));
      entry.resource = image_.Sub(RangesOf(file.resource));
      entries.push_back(std::move(entry));
    }
  }
  return entries;
}

std::vector<std::pair<std::string, Slices>> DiskImage::Neighbours(const VolumeEntry& entry) const {
  std::vector<std::pair<std::string, Slices>> neighbours;
  for (const hfs::VolumeFile& other : volumes_[entry.volume].files) {
    if (other.folders != entry.folders || other.name == entry.name) continue;
    // A data reference holds an HFS name's bytes, which the toolbox reads as Mac Roman: the
    // neighbour is named so too, whatever encoding its name was read in for its output.
    neighbours.emplace_back(
        other.macName.empty() ? other.name : movie::MacRomanToUtf8(other.macName),
        image_.Sub(RangesOf(other.data)));
  }
  return neighbours;
}

std::vector<std::size_t> ReadPlan(const std::vector<VolumeEntry>& files) {
  std::vector<uint64_t> firstBytes;
  firstBytes.reserve(files.size());
  for (const VolumeEntry& file : files)
    firstBytes.push_back(std::min(FirstByte(file.data), FirstByte(file.resource)));
  return ByFirstByte(firstBytes);
}

std::vector<std::size_t> ReadPlan(const std::vector<ImageMovie>& movies) {
  std::vector<uint64_t> firstBytes;
  firstBytes.reserve(movies.size());
  for (const ImageMovie& movie : movies) {
    // A resource fork that recognition holds is read from memory: only its data fork lies in
    // the image.
    const MacFile& file = movie.file;
    const bool inImage = file.resource && !file.resource->held;
    firstBytes.push_back(
        std::min(FirstByte(file.data), inImage ? FirstByte(*file.resource) : kNoBytes));
  }
  return ByFirstByte(firstBytes);
}

void InCatalogueOrder::Tell(std::size_t index, std::function<void()> tell) {
  waiting_[index] = std::move(tell);
  while (next_ < waiting_.size() && waiting_[next_]) std::exchange(waiting_[next_++], nullptr)();
}

void AssignOutputNames(std::vector<ImageMovie>& movies, std::vector<ImageMovie>& orphans,
                       std::map<std::string, FolderNames>& names) {
  for (std::vector<ImageMovie>* list : {&movies, &orphans}) {
    for (ImageMovie& movie : *list) {
      if (!movie.outputPath.empty()) continue;
      // outputFolder has to be spelled as Files() built hostFolder, since that string picks the
      // table holding the folders given out there: beside a folder "clip.mov", the movie "clip"
      // becomes "clip 2.mov".
      movie.outputPath = platform::JoinPath(
          movie.outputFolder, names[movie.outputFolder].Claim(HostName(movie.name)));
    }
  }
}

Status TakeOwnFolder(Recognised& found, const Options& options) {
  platform::Disk& disk = platform::CurrentDisk();
  const std::string first = found.volumeBase;
  const std::string parent = platform::DirectoryName(first);
  std::string folder, name;
  bool free = false;
  for (unsigned number = 1; number <= kMaxOwnFolders && !free; ++number) {
    name = number == 1 ? found.volumeFolder
                       : FitName(found.volumeFolder, " " + std::to_string(number));
    folder = number == 1 ? first : platform::JoinPath(parent, name);
    if (options.claimed && options.claimed(folder)) continue;
    const platform::EntryKind kind = disk.Kind(folder);
    if (kind == platform::EntryKind::kNone) {
      free = true;
    } else if (kind == platform::EntryKind::kFolder && !platform::LeadsElsewhere(disk, folder)) {
      std::map<std::string, OwnOutput> outputs;
      for (const auto* list : {&found.movies, &found.orphans}) {
        for (const ImageMovie& movie : *list) {
          if (auto rest = Below(first, movie.outputPath))
            outputs.emplace(folder + *rest, OwnOutput{&movie.file, list == &found.orphans});
        }
      }
      std::size_t entries = 0;
      free = HoldsOnly(folder, outputs, 0, entries);
    }
  }
  if (!free)
    return movie::Fail(dupFNErr, first + " and the folders numbered after it, to " + folder +
                                     ", all hold files that are not its movies: move them away "
                                     "and try again");
  for (auto* list : {&found.movies, &found.orphans}) {
    for (ImageMovie& movie : *list) {
      if (auto rest = Below(first, movie.outputPath)) movie.outputPath = folder + *rest;
      if (auto rest = Below(first, movie.outputFolder)) movie.outputFolder = folder + *rest;
    }
  }
  found.volumeFolder = name;
  found.volumeBase = folder;
  return movie::Ok();
}

}  // namespace pipeline
