// Fuzz harness for the input pipeline's one table: the bytes become a file in a folder of its
// own, perhaps with a companion in one of the places a resource fork lies (recognise_corpus.h
// says how; an NDIF image's block map may lie there too), and are recognised. Recognising must
// never crash, hang or read out of bounds; every failure and every "nothing" carries a reason;
// the ranges it yields lie inside their files; and it changes nothing: once the result is gone
// the folder holds the two files as they were, and nothing of ours.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../platform/temp_tree.h"
#include "pipeline.h"
#include "recognise_corpus.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

void Require(bool holds) {
  if (!holds) std::abort();
}

const testing_tree::TempTree& TheFolder() {
  static const testing_tree::TempTree folder;
  return folder;
}

// Inside the host file, or inside the disk a view of it holds (an NDIF image's, decoded), whose
// ranges open only where they lie inside it.
void RequireInside(const pipeline::Slices& slices) {
  if (slices.view) {
    Require(slices.Open().ok());
    return;
  }
  std::error_code error;
  const uint64_t size = fs::file_size(slices.path, error);
  Require(!error);
  for (const auto& range : slices.ranges)
    Require(range.offset <= size && range.length <= size - range.offset);
}

// Every file under root, with its bytes.
std::vector<std::pair<std::string, Bytes>> Files(const fs::path& root) {
  std::vector<std::pair<std::string, Bytes>> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    files.emplace_back(fs::relative(entry.path(), root).generic_string(),
                       testing_tree::ReadFile(entry.path()));
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const testing_tree::TempTree& folder = TheFolder();
  folder.Empty();
  const fs::path inputPath = *recognise_corpus::LayOut(folder, data, size);
  const auto before = Files(folder.Root());

  {
    auto found = pipeline::Recognise(inputPath.string());
    if (!found) {
      Require(!found.error().reason.empty());
    } else {
      using Kind = pipeline::Recognised::Kind;
      switch (found->kind) {
        case Kind::kNothing: Require(!found->reason.empty()); break;
        case Kind::kWrapped:
          RequireInside(found->file.data);
          if (found->file.resource) RequireInside(*found->file.resource);
          break;
        case Kind::kVolume:
          Require(!found->volumeFolder.empty());
          for (const pipeline::ImageMovie& movie : found->movies) {
            RequireInside(movie.file.data);
            if (movie.file.resource) RequireInside(*movie.file.resource);
            Require(movie.outputPath.rfind(folder.Name(), 0) == 0);
          }
          break;
        case Kind::kArchive:
          Require(!found->volumeFolder.empty() && !found->archive.empty());
          RequireInside(found->file.data);
          break;
        case Kind::kTwoFiles: break;
      }
    }
  }
  Require(Files(folder.Root()) == before);
  return 0;
}
