// Input shapes: the forms a Macintosh file arrives in on another system (MacBinary, BinHex 4.0,
// AppleSingle / AppleDouble). Each shape bids on an input from its bytes alone, never from its
// name, and then yields the two forks: as ranges of the input where they lie whole in it, or
// decoded into a sink where they must be rebuilt. An input no shape bids on is a plain data fork.
#ifndef KESTRUNE_MOVIE_SHAPES_SHAPES_H
#define KESTRUNE_MOVIE_SHAPES_SHAPES_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "file.h"
#include "result.h"

namespace movie::shapes {

// The bytes a shape reads: a file, or bytes in memory (tests, fuzzing).
class Input {
 public:
  virtual ~Input() = default;
  // Starts every reason ("clip.hqx: ...").
  virtual const std::string& name() const = 0;
  virtual uint64_t size() const = 0;
  // Fills out from offset; eofErr when the input ends first.
  virtual Status ReadAt(uint64_t offset, std::span<uint8_t> out) = 0;
};

class FileInput final : public Input {
 public:
  // Opens path for reading and takes its length.
  static Result<FileInput> Open(const std::string& path);
  const std::string& name() const override { return name_; }
  uint64_t size() const override { return size_; }
  Status ReadAt(uint64_t offset, std::span<uint8_t> out) override;

 private:
  FileInput(File file, uint64_t size)
      : file_(std::move(file)), name_(BaseName(file_.path())), size_(size) {}
  File file_;
  std::string name_;
  uint64_t size_ = 0;
};

class MemoryInput final : public Input {
 public:
  MemoryInput(std::span<const uint8_t> bytes, std::string name)
      : bytes_(bytes), name_(std::move(name)) {}
  const std::string& name() const override { return name_; }
  uint64_t size() const override { return bytes_.size(); }
  Status ReadAt(uint64_t offset, std::span<uint8_t> out) override;

 private:
  std::span<const uint8_t> bytes_;
  std::string name_;
};

// Where written bytes go: a file the caller created, or memory.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual Status Write(std::span<const uint8_t> bytes) = 0;
};

// Where a decoding shape writes the forks, in pieces as they are decoded: all of the data fork,
// then all of the resource fork. A failed write stops the decoding with its error.
class ForkSink {
 public:
  virtual ~ForkSink() = default;
  virtual Status WriteData(std::span<const uint8_t> bytes) = 0;
  virtual Status WriteResource(std::span<const uint8_t> bytes) = 0;
};

// How sure a shape is that an input is in its form.
enum class Bid : int {
  kNone = 0,       // not this shape
  kPlausible = 1,  // the fields look right but nothing confirms them (MacBinary I), or a
                   // check failed where only this shape could have put the bytes (reading
                   // the input then says which)
  kChecked = 2,    // a magic number and a consistent table, or a CRC, confirm it
};

// A range of the input's bytes.
struct ByteRange {
  uint64_t offset = 0;
  uint64_t length = 0;
};

// What a shape carries of the Macintosh file's catalogue entry; absent fields stay empty.
struct MacFileInfo {
  std::string name;  // the Macintosh name's bytes (Mac Roman)
  uint32_t type = 0;
  uint32_t creator = 0;
  uint16_t finderFlags = 0;
  uint32_t created = 0;   // seconds since the start of 1904; 0 where the shape keeps none
  uint32_t modified = 0;
};

struct Forks {
  enum class Kind {
    kRanges,   // data and resource are ranges of the input; the sink was not used
    kDecoded,  // the forks went to the sink; data and resource hold their lengths at offset 0
  };
  Kind kind = Kind::kRanges;
  ByteRange data;
  ByteRange resource;
  MacFileInfo info;
  // The rules of the shape the input bends, told to the user ("384 bytes after the forks").
  std::vector<std::string> notes;
};

// One shape: a bid and a reader, as a table of two functions.
struct InputShape {
  const char* name;  // "BinHex 4.0", for messages
  Result<Bid> (*bid)(Input& input);
  Result<Forks> (*read)(Input& input, ForkSink& sink);
};

extern const InputShape kAppleSingleShape;  // apple_single.cpp (AppleDouble too)
extern const InputShape kBinHexShape;       // binhex.cpp
extern const InputShape kMacBinaryShape;    // macbinary_shape.cpp

// Whether the input's length is what its MacBinary header makes it: the header, a secondary
// header, the forks and a comment, each padded to 128 bytes (the last perhaps not), and nothing
// after them. false for a file padded to a block or cut short, and for one that is not MacBinary.
Result<bool> MacBinaryPartsFillInput(Input& input);

// Every shape, in the order a tie between equal bids is settled.
std::span<const InputShape* const> InputShapes();

struct Recognised {
  const InputShape* shape = nullptr;
  Bid bid = Bid::kNone;
};
// The shape that bids highest on the input, or nothing when none bids (a plain data fork).
// Fails only when the input cannot be read.
Result<std::optional<Recognised>> RecogniseShape(Input& input);

// Copies length bytes of the input from offset to out, through one bounded buffer.
Status CopyRange(Input& input, ByteRange range, ByteSink& out);

}  // namespace movie::shapes

#endif
