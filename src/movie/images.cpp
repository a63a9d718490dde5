// The movies on a disk image (see images.h).
#include "images.h"

#include <map>
#include <utility>

#include "caps.h"
#include "movie_source.h"
#include "movies.h"
#include "parsed_movie.h"
#include "text.h"
#include "reader.h"
#include "resource_fork.h"

namespace movie {
namespace {

constexpr uint32_t kMovieFileType = FourCC("MooV");
constexpr uint32_t kMovieType = FourCC("moov");

std::vector<FileRange> RangesOf(const hfs::Fork& fork) {
  std::vector<FileRange> ranges;
  for (const hfs::Extent& extent : fork.extents) ranges.push_back({extent.offset, extent.length});
  return ranges;
}

// The image's name without its extension: the folder its movies go in.
std::string WithoutExtension(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string Joined(const std::vector<std::string>& folders, const std::string& name) {
  std::string path;
  for (const std::string& folder : folders) path += folder + "/";
  return path + name;
}

// The resource fork of a file on the image, when it has one that parses.
std::optional<ResourceFork> ResourceForkOf(File& image, const hfs::VolumeFile& file) {
  if (file.resource.length == 0) return std::nullopt;
  auto bytes = hfs::ReadFork(image, file.resource, kMaxMetadataSize);
  if (!bytes) return std::nullopt;
  auto fork = ResourceFork::Parse(std::move(bytes).value(), file.name);
  if (!fork) return std::nullopt;
  return std::move(fork).value();
}

}  // namespace

Result<bool> DiskImage::IsMovie(File& image, const hfs::VolumeFile& file) {
  if (file.type == kMovieFileType) return true;
  if (auto fork = ResourceForkOf(image, file); fork && fork->First(kMovieType)) return true;
  if (file.data.length < kAtomHeaderSize) return false;
  auto data = File::OpenRanges(path_, RangesOf(file.data));
  MOVIE_TRY(data);
  auto atom = ReadDataForkMovieAtom(*data);
  return atom.ok() && atom->has_value();
}

Result<std::optional<DiskImage>> DiskImage::Open(const std::string& path) {
  auto image = File::Open(path, File::Mode::kRead);
  // A file that cannot be read is the driver's to report, as for any movie.
  if (!image || !hfs::LooksLikeImage(*image)) return std::optional<DiskImage>();
  auto volumes = hfs::ReadImage(*image);
  MOVIE_TRY(volumes);
  DiskImage disk;
  disk.path_ = path;
  disk.volumes_ = std::move(volumes).value();
  const std::string imageName = BaseName(path);
  disk.outputFolder_ = platform::ToHostName(hfs::HostSafeName(WithoutExtension(imageName)));
  // One namer per folder beside the image, so that names that clash are numbered there.
  std::map<std::string, hfs::FolderNames> namers;
  const bool several = disk.volumes_.size() > 1;
  for (std::size_t v = 0; v < disk.volumes_.size(); ++v) {
    const hfs::Volume& volume = disk.volumes_[v];
    for (std::size_t f = 0; f < volume.files.size(); ++f) {
      const hfs::VolumeFile& file = volume.files[f];
      auto movie = disk.IsMovie(*image, file);
      MOVIE_TRY(movie);
      if (!*movie) continue;
      // Each folder spelled as its name was first given in its parent, whatever its case here.
      std::string host = JoinPath(DirectoryName(path), disk.outputFolder_);
      const auto enter = [&](const std::string& macName) {
        host = JoinPath(host, namers[host].Folder(platform::ToHostName(hfs::HostSafeName(macName))));
      };
      if (several) enter(volume.name);
      for (const std::string& folder : file.folders) enter(folder);
      const std::string name =
          namers[host].Claim(platform::ToHostName(hfs::HostSafeName(file.name)));
      disk.movies_.push_back(ImageMovie{Joined(file.folders, file.name), JoinPath(host, name), v, f});
    }
  }
  return std::optional<DiskImage>(std::move(disk));
}

Status DiskImage::Flatten(std::size_t index, const std::string& outputPath,
                          const ProgressFn& progress) {
  const ImageMovie& entry = movies_.at(index);
  const hfs::Volume& volume = volumes_[entry.volume];
  const hfs::VolumeFile& file = volume.files[entry.file];
  auto data = File::OpenRanges(path_, RangesOf(file.data));
  MOVIE_TRY(data);
  auto image = File::Open(path_, File::Mode::kRead);
  MOVIE_TRY(image);
  const std::optional<ResourceFork> fork = ResourceForkOf(*image, file);
  auto found = ChooseMovieAtom(*data, fork ? &*fork : nullptr, file.name);
  MOVIE_TRY(found);
  if (!*found) return Fail(noMovieFound, file.name + ": no movie in either fork");
  auto movie = ParseMovieAtom((*found)->atom, file.name);
  MOVIE_TRY(movie);

  MediaSource media;
  media.dataForkPath = path_;
  media.dataForkRanges = RangesOf(file.data);
  // An alias to another file resolves to the file of that name in the same folder of the volume.
  media.findExternal = [&](const std::string& macName) -> std::optional<MediaSource::InPlace> {
    const std::string wanted = hfs::MacRomanToUtf8(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(macName.data()), macName.size()));
    for (const hfs::VolumeFile& other : volume.files) {
      if (other.folders == file.folders && platform::EqualFolded(other.name, wanted))
        return MediaSource::InPlace{path_, RangesOf(other.data)};
    }
    return std::nullopt;
  };

  // The movie's folders, from the image's output folder down, each made or entered as it is
  // reached and never through a link, so that nothing is written outside the output folder.
  platform::Disk& disk = platform::CurrentDisk();
  const std::string base = JoinPath(DirectoryName(path_), outputFolder_);
  std::vector<std::string> folders;
  for (std::string at = DirectoryName(outputPath); at != base; at = DirectoryName(at)) {
    if (at.empty() || DirectoryName(at) == at || folders.size() > hfs::kMaxFolderDepth + 1)
      return Fail(paramErr, outputPath + ": lies outside the image's folder " + base);
    folders.push_back(at);
  }
  folders.push_back(base);
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    const platform::IoStatus entered = platform::MakeOrEnterFolder(disk, *it);
    if (!entered.ok())
      return Fail(ioErr, *it + ": the folder cannot be made or entered (" +
                             platform::Describe(entered) + ")");
  }
  if (disk.Exists(outputPath))
    return Fail(dupFNErr, BaseName(outputPath) + " already exists; move it away and try again");
  return FlattenMovieTo(*movie, media, outputPath, progress, /*replace=*/false);
}

}  // namespace movie
