// The image reader on images made by hfsutils, genisoimage, xorriso and our own HFS+ writer
// (tools/fixtures/make_images.py, run by CTest before this program): every file of the
// manifest is listed with its type, creator and folders, and both forks read back as the bytes
// that were copied in, from bare images and from the same disks as raw CD rips (.cue, .bin),
// UDIF images and NDIF data forks with their block map. Damaged images fail with a reason;
// truncated ones never crash.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "temp_path.h"
#include "volume.h"

namespace {

constexpr uint64_t kForkCap = 64 << 20;

std::vector<std::string> Split(const std::string& line, char separator) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  std::string field;
  while (std::getline(in, field, separator)) fields.push_back(field);
  return fields;
}

std::vector<uint8_t> ReadWhole(const std::string& path) {
  auto file = movie::File::Open(path, movie::File::Mode::kRead);
  EXPECT_TRUE(file.ok()) << path;
  if (!file.ok()) return {};
  auto size = file->Size();
  std::vector<uint8_t> bytes(static_cast<std::size_t>(size.ok() ? *size : 0));
  EXPECT_TRUE(file->ReadExact(bytes).ok()) << path;
  return bytes;
}

uint32_t Code(const std::string& text) {
  // Four Mac Roman characters; the manifest writes them as UTF-8 of ASCII.
  uint32_t code = 0;
  for (unsigned char c : text) code = (code << 8) | c;
  return code;
}

struct ExpectedFile {
  std::vector<std::string> folders;
  std::string name;
  uint32_t type = 0, creator = 0;
  std::string forks;  // forks/N
  std::size_t minDataExtents = 1;
};
struct ExpectedVolume {
  std::string kind, name;
  bool exact = true;
  std::vector<ExpectedFile> files;
};
struct Manifest {
  std::string folder;
  std::map<std::string, std::vector<ExpectedVolume>> images;  // by image file name
  std::map<std::string, std::string> damaged;  // image to the words its reason must say
  std::set<std::string> bzip2;                 // images with bzip2 chunks
  // image to (file name, the words its reason must say) of the files listed as damaged
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> damagedFiles;
  std::string missing;                                        // tools not found
};

// The images folder CTest made, or "" (the test is then skipped).
std::string ImagesFolder() {
  const char* folder = std::getenv("KESTRUNE_HFS_IMAGES");
  if (folder == nullptr || !movie::IsFile(movie::JoinPath(folder, "manifest.txt"))) return "";
  return folder;
}

Manifest ReadManifest(const std::string& folder) {
  Manifest m;
  m.folder = folder;
  const std::vector<uint8_t> text = ReadWhole(movie::JoinPath(folder, "manifest.txt"));
  std::map<std::string, std::vector<ExpectedFile>> files;  // by "image index"
  for (const std::string& line : Split(std::string(text.begin(), text.end()), '\n')) {
    const std::vector<std::string> f = Split(line, '\t');
    if (f.size() >= 6 && f[0] == "volume") {
      auto& volumes = m.images[f[1]];
      const std::size_t index = std::stoul(f[2]);
      if (volumes.size() <= index) volumes.resize(index + 1);
      volumes[index].kind = f[3];
      volumes[index].name = f[4];
      volumes[index].exact = f[5] == "1";
    } else if (f.size() == 4 && f[0] == "damagedfile") {
      m.damagedFiles[f[1]].emplace_back(f[2], f[3]);
    } else if (f.size() == 2 && f[0] == "bzip2") {
      m.bzip2.insert(f[1]);
    } else if (f.size() == 3 && f[0] == "damaged") {
      m.damaged[f[1]] = f[2];
    } else if (f.size() >= 8 && f[0] == "file") {
      ExpectedFile e;
      e.type = Code(f[3]);
      e.creator = Code(f[4]);
      e.forks = movie::JoinPath(movie::JoinPath(folder, "forks"), f[5]);
      e.minDataExtents = std::stoul(f[6]);
      e.folders.assign(f.begin() + 7, f.end() - 1);
      e.name = f.back();
      files[f[1] + " " + f[2]].push_back(e);
    }
  }
  for (auto& [image, volumes] : m.images)
    for (std::size_t i = 0; i < volumes.size(); ++i)
      volumes[i].files = files[image + " " + std::to_string(i)];
  const std::vector<uint8_t> missing = ReadWhole(movie::JoinPath(folder, "missing.txt"));
  m.missing.assign(missing.begin(), missing.end());
  return m;
}

const hfs::VolumeFile* Find(const hfs::Volume& volume, const ExpectedFile& e) {
  for (const hfs::VolumeFile& f : volume.files)
    if (f.name == e.name && f.folders == e.folders) return &f;
  return nullptr;
}

void ExpectForkInImage(const hfs::Fork& fork, uint64_t imageSize) {
  uint64_t total = 0;
  for (const hfs::Extent& e : fork.extents) {
    EXPECT_LE(e.offset, imageSize);
    EXPECT_LE(e.length, imageSize - e.offset);
    EXPECT_GT(e.length, 0u);
    total += e.length;
  }
  EXPECT_EQ(total, fork.length);
}

bool EndsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// The bytes the volume reader reads for the image at path: an NDIF data fork (".ndif") with its
// block map beside it (".ndif.bcem"), else whatever OpenImage makes of the file.
movie::Result<movie::File> OpenBytes(const std::string& path) {
  if (EndsWith(path, ".ndif")) {
    auto fork = movie::File::Open(path, movie::File::Mode::kRead);
    MOVIE_TRY(fork);
    return hfs::OpenNdif(std::move(fork).value(), ReadWhole(path + ".bcem"));
  }
  auto bytes = hfs::OpenImage(path);
  MOVIE_TRY(bytes);
  return std::move(bytes->file);
}

class Images : public testing::Test {
 protected:
  void SetUp() override {
    const std::string folder = ImagesFolder();
    if (folder.empty()) GTEST_SKIP() << "KESTRUNE_HFS_IMAGES names no folder made by make_images.py";
    manifest_ = ReadManifest(folder);
  }
  std::string Path(const std::string& image) const { return movie::JoinPath(manifest_.folder, image); }
  Manifest manifest_;
};

TEST_F(Images, EveryFileIsListedAndBothForksReadBack) {
  ASSERT_FALSE(manifest_.images.empty());
  for (const auto& [image, expected] : manifest_.images) {
    SCOPED_TRACE(image);
    auto file = OpenBytes(Path(image));
    if (manifest_.bzip2.count(image) != 0 && !hfs::ReadsBzip2Chunks()) {
      // Refused when the first bzip2 chunk is read, with a reason that names bzip2.
      const auto volumes = file.ok() ? hfs::ReadImage(*file) : std::move(file).error();
      ASSERT_FALSE(volumes.ok());
      EXPECT_NE(volumes.error().reason.find("bzip2"), std::string::npos) << volumes.error().reason;
      continue;
    }
    ASSERT_TRUE(file.ok()) << file.error().reason;
    const uint64_t size = *file->Size();
    EXPECT_TRUE(hfs::LooksLikeImage(*file));
    auto volumes = hfs::ReadImage(*file);
    ASSERT_TRUE(volumes.ok()) << volumes.error().reason;
    ASSERT_EQ(volumes->size(), expected.size());
    for (std::size_t v = 0; v < expected.size(); ++v) {
      const hfs::Volume& volume = (*volumes)[v];
      EXPECT_EQ(volume.name, expected[v].name);
      EXPECT_EQ(volume.plus, expected[v].kind == "HFS+");
      if (expected[v].exact) {
        EXPECT_EQ(volume.files.size(), expected[v].files.size());
      }
      for (const ExpectedFile& e : expected[v].files) {
        SCOPED_TRACE(e.name);
        const hfs::VolumeFile* f = Find(volume, e);
        ASSERT_NE(f, nullptr) << "not listed";
        EXPECT_EQ(f->type, e.type);
        EXPECT_EQ(f->creator, e.creator);
        EXPECT_GE(f->data.extents.size(), f->data.length == 0 ? 0 : e.minDataExtents);
        ExpectForkInImage(f->data, size);
        ExpectForkInImage(f->resource, size);
        auto data = hfs::ReadFork(*file, f->data, kForkCap);
        auto resource = hfs::ReadFork(*file, f->resource, kForkCap);
        ASSERT_TRUE(data.ok() && resource.ok());
        EXPECT_TRUE(*data == ReadWhole(e.forks + ".data")) << "data fork differs";
        EXPECT_TRUE(*resource == ReadWhole(e.forks + ".rsrc")) << "resource fork differs";
      }
    }
  }
  if (!manifest_.missing.empty())
    GTEST_SKIP() << "images not made, tools missing: " << manifest_.missing;
}

TEST_F(Images, DamagedImagesFailWithTheirDefect) {
  ASSERT_FALSE(manifest_.damaged.empty());
  for (const auto& [image, words] : manifest_.damaged) {
    SCOPED_TRACE(image);
    // Refused when the container is opened (a .cue's data file, a chunk of a kind not read), or
    // when the volume is read.
    auto file = OpenBytes(Path(image));
    const auto volumes = file.ok() ? hfs::ReadImage(*file) : std::move(file).error();
    ASSERT_FALSE(volumes.ok());
    if (EndsWith(image, ".img") || EndsWith(image, ".iso")) {
      EXPECT_EQ(volumes.error().code, hfs::badMDBErr);
    }
    EXPECT_NE(volumes.error().reason.find(image + ": "), std::string::npos) << volumes.error().reason;
    EXPECT_NE(volumes.error().reason.find(words), std::string::npos) << volumes.error().reason;
  }
}

// A fork of 2^63 bytes, an extent past the end of the volume, folders in a loop or deeper than
// the cap: that file is listed as damaged with its reason, and every other one is read.
TEST_F(Images, AFileWhoseRecordIsDamagedIsListedAsDamagedAndTheOthersAreRead) {
  ASSERT_FALSE(manifest_.damagedFiles.empty());
  for (const auto& [image, expected] : manifest_.damagedFiles) {
    SCOPED_TRACE(image);
    auto file = movie::File::Open(Path(image), movie::File::Mode::kRead);
    ASSERT_TRUE(file.ok());
    auto volumes = hfs::ReadImage(*file);
    ASSERT_TRUE(volumes.ok()) << volumes.error().reason;
    ASSERT_EQ(volumes->size(), 1u);
    const hfs::Volume& volume = volumes->front();
    ASSERT_EQ(volume.damaged.size(), expected.size());
    EXPECT_GT(volume.files.size(), 3u);
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(volume.damaged[i].name, expected[i].first);
      EXPECT_NE(volume.damaged[i].reason.find(image + ": "), std::string::npos) << volume.damaged[i].reason;
      EXPECT_NE(volume.damaged[i].reason.find(expected[i].second), std::string::npos)
          << volume.damaged[i].reason;
      for (const hfs::VolumeFile& f : volume.files) EXPECT_NE(f.name, expected[i].first);
      for (const hfs::VolumeFile& f : volume.files) {
        auto data = hfs::ReadFork(*file, f.data, kForkCap);
        EXPECT_TRUE(data.ok()) << f.name;
      }
    }
  }
}

// hfs_japanese.img: Shift-JIS names, some with the Japanese script in their Finder information,
// one ("Caf\u00e9") with the Roman. A name whose script is recorded is read in it whatever the
// caller gives; the others in the encoding given, else as Mac Roman, which the volume tells.
TEST_F(Images, HfsNamesAreReadInTheirScriptElseInTheEncodingGiven) {
  if (manifest_.images.count("hfs_japanese.img") == 0) GTEST_SKIP() << "hfsutils are missing";
  auto file = movie::File::Open(Path("hfs_japanese.img"), movie::File::Mode::kRead);
  ASSERT_TRUE(file.ok());
  const auto listed = [](const hfs::Volume& volume) {
    std::set<std::string> paths;
    for (const hfs::VolumeFile& f : volume.files) {
      std::string path;
      for (const std::string& folder : f.folders) path += folder + "/";
      paths.insert(path + f.name);
    }
    return paths;
  };
  const std::string soft = "\u30BD\u30D5\u30C8", marked = "\u6620\u50CF/Test", cafe = "Caf\u00E9";
  struct Case {
    std::optional<movie::MacEncoding> encoding;
    std::string volume, clip;
    bool readAsRoman;
  };
  const Case cases[] = {
      {std::nullopt, "\u00C9r\u00C9f\u00C9I",
       "\u00C9\u00C4\u00C5[\u00C9r\u00C5[/\u00C9N\u00C9\u00E4\u00C9b\u00C9v", true},
      {movie::MacEncoding::kRoman, "\u00C9r\u00C9f\u00C9I",
       "\u00C9\u00C4\u00C5[\u00C9r\u00C5[/\u00C9N\u00C9\u00E4\u00C9b\u00C9v", false},
      {movie::MacEncoding::kJapanese, "\u30D3\u30C7\u30AA",
       "\u30E0\u30FC\u30D3\u30FC/\u30AF\u30EA\u30C3\u30D7", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoding ? movie::MacEncodingName(*c.encoding) : "none");
    auto volumes = hfs::ReadImage(*file, c.encoding);
    ASSERT_TRUE(volumes.ok()) << volumes.error().reason;
    ASSERT_EQ(volumes->size(), 1u);
    EXPECT_EQ(volumes->front().name, c.volume);
    EXPECT_EQ(listed(volumes->front()), (std::set<std::string>{c.clip, soft, marked, cafe}));
    EXPECT_EQ(volumes->front().readAsRoman, c.readAsRoman);
  }
  // Only names beyond ASCII are told of.
  auto ascii = movie::File::Open(Path("hfs_fragmented.img"), movie::File::Mode::kRead);
  ASSERT_TRUE(ascii.ok());
  auto volumes = hfs::ReadImage(*ascii);
  ASSERT_TRUE(volumes.ok());
  EXPECT_FALSE(volumes->front().readAsRoman);
}

TEST_F(Images, OtherFilesAreNoImages) {
  // A movie's data fork: no signature at 1024, no partition map, no Disk Copy header.
  auto file = movie::File::Open(Path(movie::JoinPath("forks", "0.data")), movie::File::Mode::kRead);
  ASSERT_TRUE(file.ok());
  EXPECT_FALSE(hfs::LooksLikeImage(*file));
  auto volumes = hfs::ReadImage(*file);
  ASSERT_FALSE(volumes.ok());
  EXPECT_EQ(volumes.error().code, hfs::noMacDskErr);
}

TEST_F(Images, ReadForkKeepsToItsCap) {
  auto file = movie::File::Open(Path("own_hfsplus.img"), movie::File::Mode::kRead);
  ASSERT_TRUE(file.ok());
  auto volumes = hfs::ReadImage(*file);
  ASSERT_TRUE(volumes.ok());
  const hfs::Fork& fork = volumes->front().files.front().data;
  ASSERT_GT(fork.length, 1u);
  auto over = hfs::ReadFork(*file, fork, fork.length - 1);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().code, hfs::memFullErr);
  EXPECT_TRUE(hfs::ReadFork(*file, fork, fork.length).ok());
}

// Every prefix of a good image at a coarse step, every one of the first few KiB (the partition
// map, the MDB or volume header) and those around the start and end of every fork either fails
// with a reason or lists every file the whole image lists, each with the same extents or, when
// the cut takes some of them, as damaged.
TEST_F(Images, TruncationSweep) {
  for (const char* image : {"hfs_folders.img", "hfs_fragmented.img", "own_wrapped.img",
                            "apm_hfs.iso", "apm_two_volumes.img", "xorriso_hfsplus.iso",
                            "diskcopy42.image"}) {
    SCOPED_TRACE(image);
    if (manifest_.images.count(image) == 0) continue;  // its tool is missing
    const std::vector<uint8_t> whole = ReadWhole(Path(image));
    std::vector<hfs::Volume> full;
    {
      auto file = movie::File::Open(Path(image), movie::File::Mode::kRead);
      ASSERT_TRUE(file.ok());
      auto volumes = hfs::ReadImage(*file);
      ASSERT_TRUE(volumes.ok());
      full = *volumes;
    }
    std::set<uint64_t> lengths;
    for (uint64_t n = 0; n < whole.size(); n += whole.size() / 64 + 1) lengths.insert(n);
    for (uint64_t n = 0; n < 3 * 1024 && n < whole.size(); n += 5) lengths.insert(n);
    for (const hfs::Volume& v : full)
      for (const hfs::VolumeFile& f : v.files)
        for (const hfs::Fork* fork : {&f.data, &f.resource})
          for (const hfs::Extent& e : fork->extents)
            for (uint64_t edge : {e.offset, e.offset + e.length})
              for (uint64_t n = edge - std::min<uint64_t>(edge, 2); n <= edge + 2; ++n)
                if (n < whole.size()) lengths.insert(n);

    const std::string path = movie_test::UniqueTempPath("hfs_truncated");
    {
      auto out = movie::File::Open(path, movie::File::Mode::kCreate);
      ASSERT_TRUE(out.ok());
      ASSERT_TRUE(out->WriteAll(whole).ok());
      ASSERT_TRUE(out->Close().ok());
    }
    for (auto it = lengths.rbegin(); it != lengths.rend(); ++it) {
      std::filesystem::resize_file(path, *it);
      auto file = movie::File::Open(path, movie::File::Mode::kRead);
      ASSERT_TRUE(file.ok());
      auto volumes = hfs::ReadImage(*file);
      if (!volumes.ok()) {
        EXPECT_FALSE(volumes.error().reason.empty()) << *it;
        continue;
      }
      ASSERT_EQ(volumes->size(), full.size()) << *it;
      for (std::size_t v = 0; v < full.size(); ++v) {
        const hfs::Volume& cut = (*volumes)[v];
        ASSERT_EQ(cut.files.size() + cut.damaged.size(), full[v].files.size()) << *it;
        std::size_t listed = 0;
        for (const hfs::VolumeFile& whole : full[v].files) {
          if (listed < cut.files.size() && cut.files[listed].name == whole.name &&
              cut.files[listed].folders == whole.folders) {
            EXPECT_TRUE(cut.files[listed].data.extents == whole.data.extents) << *it;
            EXPECT_TRUE(cut.files[listed].resource.extents == whole.resource.extents) << *it;
            ++listed;
          }
        }
        EXPECT_EQ(listed, cut.files.size()) << *it << ": a file listed that the whole image lists otherwise";
      }
    }
    std::filesystem::remove(path);
  }
}

}  // namespace
