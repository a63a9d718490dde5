// The two-file shape from an archive, and the consumption of a used resource fork (see
// two_files.h).
#include "shapes/two_files.h"

#include <memory>
#include <utility>

#include "file.h"
#include "movies.h"
#include "shapes/apple_single.h"
#include "shapes/shapes.h"

namespace movie::shapes {
namespace {

// A new file beside `target`, written by a decoding shape.
class NewFile final : public ByteSink {
 public:
  explicit NewFile(std::string target) : pending_(std::move(target)) {}
  Status Create() {
    return pending_.Create(platform::TemporaryNameBeside(pending_.target(), ".kestrune-unpack"));
  }
  Status Write(std::span<const uint8_t> bytes) override { return pending_.file().WriteAll(bytes); }
  Status Finish() { return pending_.Finish(); }
  // With false a name taken in the meantime makes this fail instead of being overwritten; Replace
  // passes true because its target is the very file being rewritten.
  Status Place() { return pending_.PutInPlace(false); }
  void Unplace() { pending_.TakeBack(); }
  Status Replace() { return pending_.PutInPlace(true); }

 private:
  PendingFile pending_;
};

// Takes the forks of a shape that has to decode them, each block going straight to its own
// temporary file. It holds references, so both files must outlive it.
class TwoFiles final : public ForkSink {
 public:
  TwoFiles(NewFile& data, NewFile& resource) : data_(data), resource_(resource) {}
  Status WriteData(std::span<const uint8_t> bytes) override { return data_.Write(bytes); }
  Status WriteResource(std::span<const uint8_t> bytes) override { return resource_.Write(bytes); }

 private:
  NewFile& data_;
  NewFile& resource_;
};

bool IsArchiveShape(const InputShape* shape) {
  return shape == &kBinHexShape || shape == &kAppleSingleShape;
}

}  // namespace

Result<bool> DecodeArchive(const std::string& archive, const std::string& dataFork,
                           const std::string& companion) {
  auto input = FileInput::Open(archive);
  MOVIE_TRY(input);
  auto recognised = RecogniseShape(*input);
  MOVIE_TRY(recognised);
  // The shape pointer may be null when nothing is recognised, so it is tested first. Returning
  // here, before any NewFile exists, is what keeps a false result free of writes.
  if (!*recognised || !IsArchiveShape((*recognised)->shape)) return false;
  // An AppleDouble file alone is a resource fork's holder, not a whole file.
  if ((*recognised)->shape == &kAppleSingleShape) {
    auto table = ReadAppleTable(*input);
    MOVIE_TRY(table);
    if (table->isDouble()) return false;
  }
  platform::Disk& disk = platform::CurrentDisk();
  // Both names are tested before any decoding, so a clash costs no work and leaves neither fork
  // behind.
  for (const std::string* name : {&dataFork, &companion}) {
    if (disk.Exists(*name))
      return Fail(dupFNErr, BaseName(*name) + " already exists; move it away and try again");
  }
  NewFile data(dataFork), resource(companion);
  MOVIE_TRY(data.Create());
  MOVIE_TRY(resource.Create());
  TwoFiles sink(data, resource);
  auto forks = (*recognised)->shape->read(*input, sink);
  MOVIE_TRY(forks);
  // A shape that yields ranges has only said where the forks lie, so they are copied now;
  // otherwise the sink already received the bytes during read.
  if (forks->kind == Forks::Kind::kRanges) {
    MOVIE_TRY(CopyRange(*input, forks->data, data));
    MOVIE_TRY(CopyRange(*input, forks->resource, resource));
  }
  // Both files are finished before either gets its name, so a late write error cannot leave one
  // fork in place without the other.
  MOVIE_TRY(data.Finish());
  MOVIE_TRY(resource.Finish());
  MOVIE_TRY(resource.Place());
  if (auto placed = data.Place(); !placed.ok()) {
    // The resource fork already has its name by now, so it is withdrawn; a companion without its
    // data fork would look like a finished result.
    resource.Unplace();
    return placed.error();
  }
  return true;
}

Status ConsumeResourceFork(const std::string& path) {
  // A link is neither removed nor replaced by a rewritten file: what it leads to is not ours.
  if (platform::LeadsElsewhere(platform::CurrentDisk(), path))
    return Fail(ioErr, path + ": is a link; the resource fork it leads to is not taken away");
  // Declared outside the block so that it outlives the open input. Still null at the end, it means
  // the whole file may go.
  std::unique_ptr<NewFile> rewritten;
  {
    auto input = FileInput::Open(path);
    MOVIE_TRY(input);
    uint8_t magic[4];
    // A file under 4 bytes cannot hold the magic, so it skips both tests and is removed as a bare
    // fork.
    if (input->size() >= sizeof magic) MOVIE_TRY(input->ReadAt(0, magic));
    if (input->size() >= sizeof magic && HasAppleMagic(magic)) {
      auto table = ReadAppleTable(*input);
      MOVIE_TRY(table);
      // One entry other than the resource fork is enough to keep the file: a fork plus Finder info
      // is rewritten, a fork alone is removed.
      bool others = false;
      for (const AppleEntry& entry : table->entries)
        others = others || entry.id != kAppleResourceForkEntry;
      if (others) {
        rewritten = std::make_unique<NewFile>(path);
        MOVIE_TRY(rewritten->Create());
        MOVIE_TRY(WriteAppleWithoutResourceFork(*input, *table, *rewritten));
        MOVIE_TRY(rewritten->Finish());
      }
    }
  }  // the file is closed before it is replaced or removed
  if (rewritten) return rewritten->Replace();
  return RemoveFile(path);
}

}  // namespace movie::shapes
