// Synthetic movie atoms for the tests of the atom tree, the sample tables and the flattener:
// atoms spelled out byte by byte, and a track builder that takes the tables as plain lists.
#ifndef KESTRUNE_TESTS_MOVIE_MOVIE_ATOM_BUILDER_H
#define KESTRUNE_TESTS_MOVIE_MOVIE_ATOM_BUILDER_H

#include <cstdint>
#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "reader.h"

namespace movie_atoms {

using Bytes = std::vector<uint8_t>;

// High byte first: 0x1234 appends 0x12, then 0x34. The 32-bit and 64-bit versions are built on
// this one, so every width keeps the big-endian order of the atom format.
inline void PutU16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
inline void PutU32(Bytes& out, uint32_t v) {
  PutU16(out, static_cast<uint16_t>(v >> 16));
  PutU16(out, static_cast<uint16_t>(v));
}
inline void PutU64(Bytes& out, uint64_t v) {
  PutU32(out, static_cast<uint32_t>(v >> 32));
  PutU32(out, static_cast<uint32_t>(v));
}
inline void Put(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) Put(out, part);
  return out;
}

// An atom with a 32-bit size field.
inline Bytes Atom(const char (&type)[5], const Bytes& body) {
  Bytes out;
  // The size counts its own eight bytes of size and type, so an empty body gives 8. The body must
  // be complete by now, as nothing patches the size later.
  PutU32(out, static_cast<uint32_t>(8 + body.size()));
  PutU32(out, movie::FourCC(type));
  Put(out, body);
  return out;
}

// Version and flags, then the body.
inline Bytes FullBody(uint32_t versionAndFlags, const Bytes& body) {
  Bytes out;
  PutU32(out, versionAndFlags);
  Put(out, body);
  return out;
}

inline Bytes Mvhd() {
  // Zeroed version and flags select the version 0 layout, where the time scale is at 12 and the
  // duration at 16: 1200 units at 600 per second is two seconds.
  Bytes body(100, 0);
  movie::StoreU32BE(body.data() + 12, 600);
  movie::StoreU32BE(body.data() + 16, 1200);
  return Atom("mvhd", body);
}

// A sample description entry: size, format, six reserved bytes, the data reference index, then
// `rest`.
inline Bytes Description(const char (&format)[5], uint16_t dataRef, const Bytes& rest) {
  Bytes out;
  // 16 is the fixed head: size 4, format 4, reserved 6 and index 2.
  PutU32(out, static_cast<uint32_t>(16 + rest.size()));
  PutU32(out, movie::FourCC(format));
  out.insert(out.end(), 6, 0);
  PutU16(out, dataRef);
  Put(out, rest);
  return out;
}

// The sound fields of a version 0 or 1 sound description after the data reference index.
inline Bytes SoundFields(uint16_t version, uint16_t channels, uint16_t bits,
                         uint32_t samplesPerPacket = 0, uint32_t bytesPerFrame = 0) {
  Bytes out;
  PutU16(out, version);
  PutU16(out, 0);
  PutU32(out, 0);
  PutU16(out, channels);
  PutU16(out, bits);
  PutU16(out, version == 1 ? 0xFFFE : 0);
  PutU16(out, 0);
  // The sample rate is 16.16 fixed point, so the whole hertz go in the upper half.
  PutU32(out, 22050u << 16);
  // Version 1 adds four 32-bit fields, growing the result from 20 to 36 bytes.
  if (version == 1) {
    PutU32(out, samplesPerPacket);
    // Bytes per packet are for one channel: a 68-byte frame of two channels gives 34. Zero
    // channels divide by 1 instead.
    PutU32(out, bytesPerFrame / (channels ? channels : 1));
    PutU32(out, bytesPerFrame);
    PutU32(out, 2);
  }
  return out;
}

// The data reference index is fixed at 1, the track's first reference. Version 0 drops the last
// two arguments.
inline Bytes SoundDescription(const char (&format)[5], uint16_t version, uint16_t channels,
                              uint16_t bits, uint32_t samplesPerPacket = 0,
                              uint32_t bytesPerFrame = 0) {
  return Description(format, 1,
                     SoundFields(version, channels, bits, samplesPerPacket, bytesPerFrame));
}

// One 'stsc' row. Chunks and descriptions count from 1, and a row holds until the next row's
// firstChunk.
struct ToChunk {
  uint32_t firstChunk;
  uint32_t samplesPerChunk;
  uint32_t description;
};

// Data reference entries.
inline Bytes SelfRef(const char (&type)[5] = "alis") { return Atom(type, FullBody(1, {})); }
// An alias record whose target file name (a Str63 at offset 50) is `name`.
inline Bytes AliasRef(const std::string& name) {
  // 64 is the length byte plus 63 characters, so `name` may have at most 63 bytes; the copy below
  // does not check.
  Bytes record(50 + 64, 0);
  record[50] = static_cast<uint8_t>(name.size());
  std::copy(name.begin(), name.end(), record.begin() + 51);
  return Atom("alis", FullBody(0, record));
}

// The defaults give a video track with no samples or chunks until `sizes` and `offsets` are
// filled. The lists are written as given, without checking that they agree. Setting `sound`
// changes only the handler and media header, so a sound track must also replace `descriptions`.
struct TrackSpec {
  bool sound = false;
  std::vector<Bytes> descriptions = {Description("rle ", 1, Bytes(70, 0))};
  std::vector<ToChunk> toChunk = {{1, 1, 1}};
  uint32_t constantSize = 0;
  std::vector<uint32_t> sizes;
  std::vector<uint64_t> offsets;
  // Selects 'co64' over 'stco'; without it each offset keeps only its low 32 bits.
  bool wide = false;
  std::vector<Bytes> dataRefs = {SelfRef()};
};

// Each table body is a count followed by its rows, and FullBody puts the version and flags in
// front. The 'stts' has a count of zero, so samples carry no durations.
inline Bytes SampleTable(const TrackSpec& t) {
  Bytes stsd;
  PutU32(stsd, static_cast<uint32_t>(t.descriptions.size()));
  for (const Bytes& d : t.descriptions) Put(stsd, d);
  Bytes stsc;
  PutU32(stsc, static_cast<uint32_t>(t.toChunk.size()));
  for (const ToChunk& e : t.toChunk) {
    PutU32(stsc, e.firstChunk);
    PutU32(stsc, e.samplesPerChunk);
    PutU32(stsc, e.description);
  }
  Bytes stsz;
  PutU32(stsz, t.constantSize);
  PutU32(stsz, static_cast<uint32_t>(t.constantSize ? 0 : t.sizes.size()));
  for (uint32_t s : t.sizes) PutU32(stsz, s);
  Bytes offsets;
  PutU32(offsets, static_cast<uint32_t>(t.offsets.size()));
  for (uint64_t o : t.offsets) {
    if (t.wide) PutU64(offsets, o);
    else PutU32(offsets, static_cast<uint32_t>(o));
  }
  return Atom("stbl", Cat({Atom("stsd", FullBody(0, stsd)), Atom("stts", FullBody(0, Bytes(4, 0))),
                           Atom("stsc", FullBody(0, stsc)), Atom("stsz", FullBody(0, stsz)),
                           t.wide ? Atom("co64", FullBody(0, offsets)) : Atom("stco", FullBody(0, offsets))}));
}

inline Bytes Track(const TrackSpec& t) {
  // These 20 bytes already include the version and flags, so FullBody is not used; the component
  // type lands at 4 and the subtype at 8.
  Bytes hdlr(20, 0);
  movie::StoreU32BE(hdlr.data() + 4, movie::FourCC("mhlr"));
  movie::StoreU32BE(hdlr.data() + 8, movie::FourCC(t.sound ? "soun" : "vide"));
  Bytes dref;
  PutU32(dref, static_cast<uint32_t>(t.dataRefs.size()));
  for (const Bytes& r : t.dataRefs) Put(dref, r);
  const Bytes dinf = Atom("dinf", Atom("dref", FullBody(0, dref)));
  const Bytes header = Atom(t.sound ? "smhd" : "vmhd", FullBody(0, Bytes(8, 0)));
  const Bytes minf = Atom("minf", Cat({header, dinf, SampleTable(t)}));
  const Bytes mdia = Atom("mdia", Cat({Atom("mdhd", FullBody(0, Bytes(20, 0))), Atom("hdlr", hdlr), minf}));
  return Atom("trak", Cat({Atom("tkhd", FullBody(0, Bytes(80, 0))), mdia}));
}

// A movie atom with the tracks, and a 'udta' that no one interprets.
inline Bytes MovieOf(const std::vector<TrackSpec>& tracks) {
  Bytes body = Mvhd();
  for (const TrackSpec& t : tracks) Put(body, Track(t));
  // The literal is split because 'c' is a hex digit and would otherwise join the \xA9 escape. The
  // text is prefixed by its length, 3, and a language code of 0; four zero bytes end the list.
  Put(body, Atom("udta", Cat({Atom("\xA9" "cpy", Bytes{0, 3, 0, 0, 'K', 'e', 's'}), Bytes(4, 0)})));
  return Atom("moov", body);
}

}  // namespace movie_atoms

#endif
