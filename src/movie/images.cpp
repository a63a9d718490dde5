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
  auto data = File::OpenRanges(volume_, RangesOf(file.data));
  MOVIE_TRY(data);
  auto atom = ReadDataForkMovieAtom(*data);
  return atom.ok() && atom->has_value();
}

Result<std::optional<DiskImage>> DiskImage::Open(const std::string& path) {
  // A file that cannot be read is the driver's to report, as for any movie.
  if (!File::Open(path, File::Mode::kRead)) return std::optional<DiskImage>();
  // What the volumes are read from: the file, or the disk a raw CD rip or a UDIF image holds.
  auto image = hfs::OpenImage(path);
  MOVIE_TRY(image);
  if (!image->contained && !hfs::LooksLikeImage(image->file)) return std::optional<DiskImage>();
  auto volumes = hfs::ReadImage(image->file);
  MOVIE_TRY(volumes);
  DiskImage disk;
  disk.path_ = path;
  disk.volume_ = std::move(image->file);
  disk.volumes_ = std::move(volumes).value();
  const std::string imageName = BaseName(path);
  disk.outputFolder_ = platform::ToHostName(hfs::HostSafeName(WithoutExtension(imageName)));
  // One namer per folder beside the image, so that names that clash are numbered there.
  std::map<std::string, hfs::FolderNames> namers;
  const bool several = disk.volumes_.size() > 1;
  for (std::size_t v = 0; v < disk.volumes_.size(); ++v) {
    const hfs::Volume& volume = disk.volumes_[v];
    const std::string onVolume = several ? volume.name + "/" : "";
    for (const hfs::DamagedFile& file : volume.damaged)
      disk.damaged_.push_back({onVolume + Joined(file.folders, file.name), file.reason});
    for (std::size_t f = 0; f < volume.files.size(); ++f) {
      const hfs::VolumeFile& file = volume.files[f];
      auto movie = disk.IsMovie(disk.volume_, file);
      MOVIE_TRY(movie);
      if (!*movie) continue;
      std::string host = JoinPath(DirectoryName(path), disk.outputFolder_);
      if (several) host = JoinPath(host, platform::ToHostName(hfs::HostSafeName(volume.name)));
      for (const std::string& folder : file.folders)
        host = JoinPath(host, platform::ToHostName(hfs::HostSafeName(folder)));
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
  auto data = File::OpenRanges(volume_, RangesOf(file.data));
  MOVIE_TRY(data);
  const std::optional<ResourceFork> fork = ResourceForkOf(volume_, file);
  auto found = ChooseMovieAtom(*data, fork ? &*fork : nullptr, file.name);
  MOVIE_TRY(found);
  if (!*found) return Fail(noMovieFound, file.name + ": no movie in either fork");
  auto movie = ParseMovieAtom((*found)->atom, file.name);
  MOVIE_TRY(movie);

  MediaSource media;
  media.dataForkPath = path_;
  media.dataForkRanges = RangesOf(file.data);
  media.dataForkBase = &volume_;
  // An alias to another file resolves to the file of that name in the same folder of the volume.
  media.findExternal = [&](const std::string& macName) -> std::optional<MediaSource::InPlace> {
    const std::string wanted = hfs::MacRomanToUtf8(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(macName.data()), macName.size()));
    for (const hfs::VolumeFile& other : volume.files) {
      if (other.folders == file.folders && platform::EqualFolded(other.name, wanted))
        return MediaSource::InPlace{path_, RangesOf(other.data), &volume_};
    }
    return std::nullopt;
  };

  // The movie's folders beside the image, made as needed.
  platform::Disk& disk = platform::CurrentDisk();
  const std::string folder = DirectoryName(outputPath);
  std::vector<std::string> missing;
  for (std::string at = folder; !at.empty() && !disk.Exists(at); at = DirectoryName(at)) {
    missing.push_back(at);
    if (DirectoryName(at) == at) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    const platform::IoStatus made = disk.MakeFolder(*it);
    if (!made.ok() && made.code != platform::Errc::kExists)
      return Fail(ioErr, *it + ": the folder cannot be made (" + platform::Describe(made) + ")");
  }
  if (disk.Exists(outputPath))
    return Fail(dupFNErr, BaseName(outputPath) + " already exists; move it away and try again");
  return FlattenMovieTo(*movie, media, outputPath, progress, /*replace=*/false);
}

}  // namespace movie
