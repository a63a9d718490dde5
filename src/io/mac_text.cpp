// Macintosh text to UTF-8 (see mac_text.h).
#include "mac_text.h"

#include <array>
#include <span>

#include "text.h"

namespace movie {
namespace {

// The second bytes first to last that make characters with a lead byte, and where their code
// points start in the encoding's Doubles.
struct MacLead {
  uint8_t first, last;
  uint32_t offset;
};
struct MacTable {
  const char* name;
  const uint16_t* single;  // every byte: a code point or a mark
  std::span<const MacLead> leads;
  std::span<const uint16_t> doubles;  // a code point, a sequence's mark or kNoCharacter
  std::span<const uint16_t> sequenceStarts;  // where each sequence starts in sequences, and the end
  std::span<const uint16_t> sequences;
};
constexpr uint32_t kReplacement = 0xFFFD;

// The tables and their marks (kSequenceMark, kLeadMark, kNoCharacter).
#include "mac_encodings.inc"

static_assert(std::size(kMacTables) == kMacEncodingCount);

// The script code of the Script Manager each encoding writes; a script's own encoding comes
// before its variants (the Roman script's Turkish one).
struct Script {
  MacEncoding encoding;
  uint8_t code;
};
constexpr Script kScripts[] = {
    {MacEncoding::kRoman, 0},        {MacEncoding::kTurkish, 0},
    {MacEncoding::kJapanese, 1},     {MacEncoding::kChineseTrad, 2},
    {MacEncoding::kKorean, 3},       {MacEncoding::kGreek, 6},
    {MacEncoding::kCyrillic, 7},     {MacEncoding::kChineseSimp, 25},
    {MacEncoding::kCentralEurRoman, 29},
};
static_assert(std::size(kScripts) == kMacEncodingCount);

const MacTable& TableOf(MacEncoding encoding) {
  return kMacTables[static_cast<std::size_t>(encoding)];
}

void AppendMapped(std::string& out, const MacTable& table, uint16_t code) {
  if (code >= kSequenceMark && code < kSequenceMark + kSequenceMarks) {
    const std::size_t index = code - kSequenceMark;
    for (std::size_t i = table.sequenceStarts[index]; i < table.sequenceStarts[index + 1]; ++i)
      AppendUtf8(out, table.sequences[i]);
    return;
  }
  AppendUtf8(out, code);
}

}  // namespace

const char* MacEncodingName(MacEncoding encoding) { return TableOf(encoding).name; }

std::optional<MacEncoding> MacEncodingNamed(std::string_view name) {
  for (std::size_t i = 0; i < kMacEncodingCount; ++i)
    if (platform::EqualFolded(name, kMacTables[i].name)) return static_cast<MacEncoding>(i);
  return std::nullopt;
}

std::string MacEncodingNames() {
  std::string names;
  for (const MacTable& table : kMacTables)
    names += (names.empty() ? "" : ", ") + std::string(table.name);
  return names;
}

std::optional<MacEncoding> EncodingOfScript(uint8_t script, MacEncoding preferred) {
  if ((script & 0x80) == 0) return std::nullopt;
  const uint8_t code = script & 0x7F;
  for (const Script& s : kScripts)
    if (s.encoding == preferred && s.code == code) return preferred;
  for (const Script& s : kScripts)
    if (s.code == code) return s.encoding;
  return std::nullopt;
}

void AppendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string MacTextToUtf8(std::span<const uint8_t> bytes, MacEncoding encoding) {
  const MacTable& table = TableOf(encoding);
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const uint16_t code = table.single[bytes[i]];
    if (code < kLeadMark || code >= kLeadMark + kLeadMarks) {
      AppendMapped(out, table, code);
      continue;
    }
    // A lead byte: a character with the byte after it, else U+FFFD and that byte read anew.
    const MacLead& lead = table.leads[code - kLeadMark];
    const uint8_t trail = i + 1 < bytes.size() ? bytes[i + 1] : 0;
    const uint16_t pair = i + 1 < bytes.size() && trail >= lead.first && trail <= lead.last
                              ? table.doubles[lead.offset + (trail - lead.first)]
                              : kNoCharacter;
    if (pair == kNoCharacter) {
      AppendUtf8(out, kReplacement);
      continue;
    }
    AppendMapped(out, table, pair);
    ++i;
  }
  return out;
}

std::string MacTextToUtf8(std::string_view bytes, MacEncoding encoding) {
  return MacTextToUtf8(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                       encoding);
}

std::string MacRomanToUtf8(std::span<const uint8_t> bytes) {
  return MacTextToUtf8(bytes, MacEncoding::kRoman);
}

std::string MacRomanToUtf8(std::string_view bytes) {
  return MacTextToUtf8(bytes, MacEncoding::kRoman);
}

}  // namespace movie
