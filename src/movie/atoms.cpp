// The movie atom tree (see atoms.h): parsing with every size checked against what its parent has
// left, serializing with recomputed sizes, and inflating a compressed movie atom with zlib.
#include "atoms.h"

#include <algorithm>

#include "inflate.h"
#include "result_codes.h"
#include "reader.h"

namespace movie {
namespace {

// One context serves a whole parse, so the count covers all depths together. The name is held by
// reference and must outlive it.
struct ParseContext {
  const std::string& name;
  uint32_t atoms = 0;  // parsed so far, against kMaxAtoms
};

// The parts join to a text such as "clip.mov: moov/trak: atom 'mdia' runs past the end of its
// parent"; `where` brings its own colon, or is empty at the top.
Error AtomError(const ParseContext& ctx, const std::string& where, const std::string& what) {
  return Fail(invalidMovie, ctx.name + ": " + where + what);
}

std::string Describe(uint32_t type, const std::string& parentPath) {
  std::string text = "atom '" + FourCCText(type) + "'";
  if (!parentPath.empty()) text += " in " + parentPath;
  return text;
}

Result<Atom> ParseOne(ByteReader& r, int depth, const std::string& parentPath,
                      ParseContext& ctx);

// Takes the reader by value: it spans just the parent's body, so a child's size is checked against
// what is left there and cannot reach into the parent's neighbour.
Status ParseChildren(ByteReader body, Atom& atom, int depth, const std::string& path,
                     ParseContext& ctx) {
  while (body.remaining() >= kAtomHeaderSize) {
    auto child = ParseOne(body, depth + 1, path, ctx);
    MOVIE_TRY(child);
    atom.children.push_back(std::move(child).value());
  }
  // Fewer than eight bytes cannot hold a header. They are kept as they are, such as a closing
  // 32-bit zero, so that serializing writes them back.
  std::span<const uint8_t> rest;
  body.ReadSpan(body.remaining(), rest);
  atom.trailer.assign(rest.begin(), rest.end());
  return Ok();
}

// Reads the atom at the cursor; on success the cursor is past it.
Result<Atom> ParseOne(ByteReader& r, int depth, const std::string& parentPath,
                      ParseContext& ctx) {
  const std::string where = parentPath.empty() ? "" : parentPath + ": ";
  // Counted before anything is decoded, so a file made of countless tiny atoms stops here rather
  // than using up memory.
  if (++ctx.atoms > kMaxAtoms) {
    return Fail(memFullErr, ctx.name + ": the movie atom holds more than " +
                                std::to_string(kMaxAtoms) + " atoms, more than this tool reads");
  }
  const std::size_t available = r.remaining();
  AtomHeader header;
  const AtomHeaderCheck check = DecodeAtomHeader(r.bytes().subspan(r.position()), available, header);
  if (check == AtomHeaderCheck::kCutShort) return AtomError(ctx, where, "atom header cut short");
  const uint32_t type = header.type;
  if (check == AtomHeaderCheck::kLargeSizeCutShort)
    return AtomError(ctx, where, Describe(type, "") + ": 64-bit size cut short");
  if (check == AtomHeaderCheck::kSmallerThanHeader)
    return AtomError(ctx, where, Describe(type, "") + " is smaller than its header");
  Atom atom;
  atom.type = type;
  atom.largeHeader = header.large;
  const uint64_t size = header.size;
  // DecodeAtomHeader does not compare the size with the space available, so it is done here,
  // before the cursor moves. This also makes the narrowing to size_t below lossless.
  if (size > available) {
    return AtomError(ctx, where, Describe(type, "") + " runs past the end of its parent");
  }
  r.Skip(header.headerSize);  // cannot fail: the header was decoded from these bytes
  const std::size_t bodySize = static_cast<std::size_t>(size) - header.headerSize;
  ByteReader body;
  r.Sub(bodySize, body);  // cannot fail: size <= available
  if (!IsContainerType(type)) {
    // A leaf keeps its bytes in `body`; a container leaves that empty and uses `children` and
    // `trailer` instead.
    atom.body.assign(body.bytes().begin(), body.bytes().end());
    return atom;
  }
  // Bounds the recursion, and with it the stack. Only containers are refused at this depth, since
  // leaves recurse no further.
  if (depth >= kMaxAtomDepth) {
    return AtomError(ctx, where, "atoms nest deeper than " + std::to_string(kMaxAtomDepth) + " levels");
  }
  atom.container = true;
  const std::string path = parentPath.empty() ? FourCCText(type) : parentPath + "/" + FourCCText(type);
  MOVIE_TRY(ParseChildren(body, atom, depth, path, ctx));
  return atom;
}

}  // namespace

// `bytes` need only hold the header, while `available` is the room the atom may fill. The type is
// already set when the result is kLargeSizeCutShort or kSmallerThanHeader, so callers can name the
// atom in their message.
AtomHeaderCheck DecodeAtomHeader(std::span<const uint8_t> bytes, uint64_t available,
                                 AtomHeader& header) {
  ByteReader r(bytes);
  uint32_t size32 = 0;
  if (!r.ReadU32BE(size32) || !r.ReadU32BE(header.type)) return AtomHeaderCheck::kCutShort;
  header.size = size32;
  header.headerSize = kAtomHeaderSize;
  // A 32-bit size of 1 means that the real size follows the type as 64 bits, and 0 means that the
  // atom fills all the available space.
  header.large = size32 == 1;
  if (header.large) {
    if (!r.ReadU64BE(header.size)) return AtomHeaderCheck::kLargeSizeCutShort;
    header.headerSize = kLargeAtomHeaderSize;
  } else if (size32 == 0) {
    header.size = available;
  }
  // Sizes count the header itself, so a 32-bit size of 2 to 7, or a 64-bit one below 16, is
  // impossible. Letting it pass would make the body size wrap around.
  if (header.size < header.headerSize) return AtomHeaderCheck::kSmallerThanHeader;
  return AtomHeaderCheck::kOk;
}

std::string FourCCText(uint32_t type) {
  std::string text(4, ' ');
  for (int i = 0; i < 4; ++i) {
    // The highest byte comes first, so 0x6D6F6F76 reads "moov". Bytes outside printable ASCII
    // become '?', which keeps messages readable but means that the text cannot be turned back into
    // the type.
    const char c = static_cast<char>(type >> (24 - 8 * i));
    text[static_cast<std::size_t>(i)] = (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return text;
}

bool IsContainerType(uint32_t type) {
  static constexpr uint32_t kContainers[] = {FourCC("moov"), FourCC("trak"), FourCC("mdia"),
                                             FourCC("minf"), FourCC("dinf"), FourCC("stbl"),
                                             FourCC("cmov")};
  return std::find(std::begin(kContainers), std::end(kContainers), type) != std::end(kContainers);
}

// Looks at direct children only and returns the first of several. The pointer goes into
// `children`, so adding or removing children can invalidate it.
Atom* Atom::Find(uint32_t childType) {
  for (Atom& child : children) {
    if (child.type == childType) return &child;
  }
  return nullptr;
}

// The cast is sound because the other overload changes nothing, and the result is const again.
const Atom* Atom::Find(uint32_t childType) const {
  return const_cast<Atom*>(this)->Find(childType);
}

// Worked out from the present content at every call, so a changed tree needs no sizes updated by
// hand.
uint64_t Atom::SerializedSize() const {
  uint64_t content = body.size() + trailer.size();
  for (const Atom& child : children) content += child.SerializedSize();
  // An atom read with a 64-bit size keeps that form even when small; others switch to it once
  // content and short header together no longer fit in 32 bits.
  const bool large = largeHeader || content + kAtomHeaderSize > 0xFFFFFFFFu;
  return content + (large ? kLargeAtomHeaderSize : kAtomHeaderSize);
}

// Reads a single atom from the start of `bytes`; whatever follows it is ignored and is no error.
Result<Atom> ParseAtom(std::span<const uint8_t> bytes, const std::string& name) {
  ByteReader r(bytes);
  ParseContext ctx{name};
  return ParseOne(r, 0, "", ctx);
}

void SerializeAtom(const Atom& atom, std::vector<uint8_t>& out) {
  const uint64_t size = atom.SerializedSize();
  // Has to choose the same form as SerializedSize, or the stated size would be off by eight bytes.
  // It does: a size reckoned with the short header fits in 32 bits.
  const bool large = atom.largeHeader || size > 0xFFFFFFFFu;
  uint8_t header[kLargeAtomHeaderSize];
  StoreU32BE(header, large ? 1u : static_cast<uint32_t>(size));
  StoreU32BE(header + 4, atom.type);
  // Stored in either case, but the insert below copies these eight bytes only for the large form.
  StoreU64BE(header + 8, size);
  out.insert(out.end(), header, header + (large ? kLargeAtomHeaderSize : kAtomHeaderSize));
  out.insert(out.end(), atom.body.begin(), atom.body.end());
  for (const Atom& child : atom.children) SerializeAtom(child, out);
  out.insert(out.end(), atom.trailer.begin(), atom.trailer.end());
}

namespace {

// Inflates exactly `stated` bytes from the zlib stream `in`.
Result<std::vector<uint8_t>> InflateStated(std::span<const uint8_t> in, uint32_t stated,
                                           const std::string& name) {
  // Allocates the full stated size up front, so the caller must have limited it first.
  std::vector<uint8_t> out(stated);
  const Inflated inflated = InflateExactly(in, out);
  switch (inflated.outcome) {
    case Inflated::Outcome::kExact: return out;
    case Inflated::Outcome::kNoMemory: return Fail(memFullErr, name + ": cannot start zlib");
    case Inflated::Outcome::kWrongSize:
      return Fail(invalidMovie, name + ": compressed movie atom does not inflate to the " +
                                    std::to_string(stated) + " bytes it states");
    case Inflated::Outcome::kDamaged: break;
  }
  return Fail(invalidMovie, name + ": compressed movie atom is damaged (zlib: " +
                                inflated.detail + ")");
}

}  // namespace

Result<std::vector<uint8_t>> InflateCompressedMovie(const Atom& moov, const std::string& name) {
  const Atom* cmov = moov.Find(FourCC("cmov"));
  // Empty means that the movie is not compressed. It cannot be mistaken for a result, since stated
  // sizes below eight are refused further down.
  if (!cmov) return std::vector<uint8_t>{};
  const Atom* dcom = cmov->Find(FourCC("dcom"));
  const Atom* cmvd = cmov->Find(FourCC("cmvd"));
  if (!dcom || !cmvd || dcom->body.size() < 4 || cmvd->body.size() < 4) {
    return Fail(invalidMovie, name + ": compressed movie atom lacks its 'dcom' or 'cmvd' part");
  }
  const uint32_t method = LoadU32BE(dcom->body.data());
  if (method != FourCC("zlib")) {
    return Fail(invalidMovie, name + ": compressed movie atom uses '" + FourCCText(method) +
                                  "', not zlib");
  }
  const uint32_t stated = LoadU32BE(cmvd->body.data());
  if (stated < kAtomHeaderSize) {
    return Fail(invalidMovie, name + ": compressed movie atom states a size of " +
                                  std::to_string(stated) + " bytes");
  }
  // Tested before the buffer is allocated, as four bytes in a small file could otherwise ask for
  // almost 4 GiB.
  if (stated > kMaxMetadataSize) {
    return Fail(memFullErr, name + ": compressed movie atom states " + std::to_string(stated) +
                                " bytes, more than the " + std::to_string(kMaxMetadataSize) +
                                " allowed");
  }
  // The first four bytes of 'cmvd' are the stated size; the zlib stream starts after them.
  return InflateStated(std::span<const uint8_t>(cmvd->body).subspan(4), stated, name);
}

}  // namespace movie
