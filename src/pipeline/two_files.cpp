// The consumption of a used resource fork (see two_files.h).
#include "two_files.h"

#include <memory>
#include <utility>

#include "file.h"
#include "result_codes.h"
#include "apple_single.h"
#include "shapes.h"

namespace movie::shapes {
namespace {

// A new file beside `target`, put in place once complete.
class NewFile final : public ByteSink {
 public:
  explicit NewFile(std::string target) : pending_(std::move(target)) {}
  Status Create() {
    return pending_.Create(platform::TemporaryNameBeside(pending_.target(), platform::kUnpackSuffix));
  }
  Status Write(std::span<const uint8_t> bytes) override { return pending_.file().WriteAll(bytes); }
  Status Finish() { return pending_.Finish(); }
  Status Place() { return pending_.PutInPlace(false); }
  void Unplace() { pending_.TakeBack(); }
  Status Replace() { return pending_.PutInPlace(true); }

 private:
  PendingFile pending_;
};

}  // namespace

Status ConsumeResourceFork(const std::string& path) {
  // A link is neither removed nor replaced by a rewritten file: what it leads to is not ours.
  if (platform::LeadsElsewhere(platform::CurrentDisk(), path))
    return Fail(ioErr, path + ": is a link; the resource fork it leads to is not taken away");
  std::unique_ptr<NewFile> rewritten;
  {
    auto input = FileInput::Open(path);
    MOVIE_TRY(input);
    uint8_t magic[4];
    if (input->size() >= sizeof magic) MOVIE_TRY(input->ReadAt(0, magic));
    if (input->size() >= sizeof magic && HasAppleMagic(magic)) {
      auto table = ReadAppleTable(*input);
      MOVIE_TRY(table);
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
