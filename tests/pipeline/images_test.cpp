// The read plan of a disk image's files. A UDIF image of small files whose catalogue goes back
// and forth between two zlib chunks (tools/fixtures/scattered_image.py, made at test time), bare
// and wrapped in MacBinary, is recognised with each chunk decoded once, counted as the reads of
// the stored chunk through the file double; and the plan's order where forks are empty or start
// with the resource fork.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "fault_disk.h"
#include "images.h"
#include "pipeline.h"

namespace {

using pipeline::FileRange;
using pipeline::Slices;

// The folder CTest made the scattered images in, or "" (the test is then skipped).
std::string ImagesFolder() {
  const char* folder = std::getenv("KESTRUNE_PIPELINE_IMAGES");
  return folder == nullptr ? "" : folder;
}

// Where each zlib chunk of the image is stored: its ".chunks" file, "offset length" a line.
std::vector<std::pair<uint64_t, uint64_t>> StoredChunks(const std::string& image) {
  std::vector<std::pair<uint64_t, uint64_t>> chunks;
  std::ifstream in(image + ".chunks");
  uint64_t offset = 0, length = 0;
  while (in >> offset >> length) chunks.emplace_back(offset, length);
  return chunks;
}

TEST(ImageReadPlan, EachChunkOfAScatteredUdifImageIsDecodedOnceBareAndInMacBinary) {
  const std::string folder = ImagesFolder();
  if (folder.empty()) GTEST_SKIP() << "KESTRUNE_PIPELINE_IMAGES names no folder of images";
  const std::string dmg = movie::JoinPath(folder, "scattered.dmg");
  const std::vector<std::pair<uint64_t, uint64_t>> chunks = StoredChunks(dmg);
  ASSERT_EQ(chunks.size(), 2u);
  const struct {
    std::string path;
    uint64_t dataFork;  // where the image's bytes start in the file
  } cases[] = {{dmg, 0}, {dmg + ".bin", 128}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    platform_test::FaultDisk disk;
    auto found = pipeline::Recognise(c.path);
    ASSERT_TRUE(found.ok()) << found.error().reason;
    // Its files are read, and none is a movie: the image holds nothing.
    EXPECT_EQ(found->kind, pipeline::Recognised::Kind::kNothing);
    EXPECT_NE(found->reason.find("is a disk image holding no movie"), std::string::npos)
        << found->reason;
    EXPECT_TRUE(found->movies.empty());
    for (const pipeline::DamagedFile& damaged : found->damaged)
      ADD_FAILURE() << damaged.volumePath << ": " << damaged.reason;
    for (const auto& [offset, length] : chunks) {
      int decoded = 0;
      for (const auto& read : disk.ReadsOf(c.path))
        decoded += read == std::make_pair(c.dataFork + offset, length) ? 1 : 0;
      EXPECT_EQ(decoded, 1) << "the chunk stored at " << offset;
    }
  }
}

// A file of the image with its forks at these stretches; an empty fork lies, as Slices::Sub
// makes it, at the image's first byte with no length.
pipeline::VolumeEntry Entry(std::vector<FileRange> data, std::vector<FileRange> resource) {
  pipeline::VolumeEntry entry;
  entry.data = Slices{"disk.img", data.empty() ? std::vector<FileRange>{{0, 0}} : data, nullptr};
  entry.resource =
      Slices{"disk.img", resource.empty() ? std::vector<FileRange>{{0, 0}} : resource, nullptr};
  return entry;
}

TEST(ImageReadPlan, GoesByEachFilesFirstByteWithEmptyFilesLastInCatalogueOrder) {
  const std::vector<pipeline::VolumeEntry> files = {
      Entry({{9000, 100}}, {}),                   // 0
      Entry({}, {}),                              // 1: no bytes at all
      Entry({{7000, 10}, {100, 10}}, {{8000, 5}}),  // 2: the first extent decides
      Entry({{5000, 10}}, {{3000, 10}}),          // 3: its resource fork comes first
      Entry({}, {{3000, 0}, {4000, 20}}),         // 4: an empty range is no byte
      Entry({}, {}),                              // 5
  };
  EXPECT_EQ(pipeline::ReadPlan(files), (std::vector<std::size_t>{3, 4, 2, 0, 1, 5}));
}

TEST(ImageReadPlan, WhatIsLearntInThePlansOrderIsToldInCatalogueOrder) {
  std::vector<int> told;
  pipeline::InCatalogueOrder lines(4);
  const auto tell = [&](int i) { lines.Tell(static_cast<std::size_t>(i), [&told, i] { told.push_back(i); }); };
  tell(2);
  EXPECT_TRUE(told.empty());
  tell(0);
  EXPECT_EQ(told, (std::vector<int>{0}));
  tell(3);
  EXPECT_EQ(told, (std::vector<int>{0}));
  tell(1);
  EXPECT_EQ(told, (std::vector<int>{0, 1, 2, 3}));
}

}  // namespace
