// The movies on a Macintosh disk image: every file of its volumes that is a movie (type 'MooV',
// a 'moov' resource in its resource fork, or a flat movie in its data fork), with the name its
// flattened copy gets beside the image, and the flattening of each with both forks read in place
// from the image, which is only ever read.
#ifndef KESTRUNE_MOVIE_IMAGES_H
#define KESTRUNE_MOVIE_IMAGES_H

#include <optional>
#include <string>
#include <vector>

#include "file.h"
#include "flatten.h"
#include "result.h"
#include "volume.h"

namespace movie {

struct ImageMovie {
  std::string volumePath;  // "Intro/clip", the folders and name on the volume (UTF-8)
  std::string outputPath;  // "Quick Clips/Intro/clip.mov" beside the image, in the host's names
  std::size_t volume = 0;
  std::size_t file = 0;  // of that volume's files
};

// A file of the image that cannot be read: its folders and name on the volume, and why.
struct DamagedImageFile {
  std::string volumePath;
  std::string reason;
};

class DiskImage {
 public:
  // The image's movies; nothing when the file is no disk image (a plain movie, say).
  static Result<std::optional<DiskImage>> Open(const std::string& path);

  const std::string& path() const { return path_; }
  // The folder beside the image that the movies go in ("Quick Clips" for "Quick Clips.iso").
  const std::string& outputFolder() const { return outputFolder_; }
  const std::vector<ImageMovie>& movies() const { return movies_; }
  // The files whose catalog record is damaged, of every volume, in catalog order.
  const std::vector<DamagedImageFile>& damaged() const { return damaged_; }

  // Writes the movie at the path given, making its folders; an existing file there is never
  // replaced (dupFNErr).
  Status Flatten(std::size_t index, const std::string& outputPath, const ProgressFn& progress);

 private:
  Result<bool> IsMovie(File& image, const hfs::VolumeFile& file);

  std::string path_;
  File volume_;  // the bytes the volumes are read from (the image, or the disk it holds)
  std::string outputFolder_;
  std::vector<hfs::Volume> volumes_;
  std::vector<ImageMovie> movies_;
  std::vector<DamagedImageFile> damaged_;
};

}  // namespace movie

#endif
