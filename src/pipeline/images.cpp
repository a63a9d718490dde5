// The files of a disk image (see images.h).
#include "images.h"

#include <algorithm>
#include <limits>
#include <map>
#include <utility>

#include "disk.h"
#include "outputs.h"

namespace pipeline {
namespace {

std::vector<FileRange> RangesOf(const hfs::Fork& fork) {
  std::vector<FileRange> ranges;
  for (const hfs::Extent& extent : fork.extents) ranges.push_back({extent.offset, extent.length});
  return ranges;
}

std::string HostName(const std::string& macName) {
  return platform::ToHostName(HostSafeName(macName));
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

std::string ImageFolderName(const std::string& imageName) {
  const std::string name = platform::BaseName(imageName);
  const std::size_t dot = name.rfind('.');
  return HostName(dot == std::string::npos || dot == 0 ? name : name.substr(0, dot));
}

Result<std::optional<DiskImage>> DiskImage::Open(const Slices& image, movie::File& file,
                                                 bool wholeHostFile) {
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
  auto read = hfs::ReadImage(*volumes);
  MOVIE_TRY(read);
  disk.volumes_ = std::move(read).value();
  return std::optional<DiskImage>(std::move(disk));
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
      const auto enter = [&](const std::string& macName) {
        host = platform::JoinPath(host, names[host].Folder(HostName(macName)));
      };
      if (several) enter(volume.name);
      for (const std::string& folder : file.folders) enter(folder);
      entry.hostFolder = host;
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
    if (other.folders == entry.folders && other.name != entry.name)
      neighbours.emplace_back(other.name, image_.Sub(RangesOf(other.data)));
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
    const MacFile& file = movie.file;
    firstBytes.push_back(
        std::min(FirstByte(file.data), file.resource ? FirstByte(*file.resource) : kNoBytes));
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
      movie.outputPath = platform::JoinPath(
          movie.outputFolder, names[movie.outputFolder].Claim(HostName(movie.name)));
    }
  }
}

}  // namespace pipeline
