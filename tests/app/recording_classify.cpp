// A stand-in for the walk's question to the toolbox, answered from the fixtures' first bytes:
// a MacBinary header, a BinHex banner, a movie atom first, a data fork whose .qtr lies beside it,
// an 'mdat' with nothing beside it. The stand-in toolbox's flattened movie holds both forks one
// after the other: a data fork followed by a resource fork with its 'moov' is such a movie, flat.
#include <cstdio>
#include <cstring>
#include <string>

#include "classify.h"
#include "disk.h"
#include "file_names.h"
#include "macbinary.h"

InputKind ClassifyForWalk(const std::string& path, const std::string& /*scratchFolder*/) {
  FILE* stream = std::fopen(path.c_str(), "rb");
  if (stream == nullptr) return InputKind::kOther;
  const bool macBinary = IsMacBinary(stream) != 0;
  char head[4096] = {};
  std::rewind(stream);
  const std::size_t got = std::fread(head, 1, sizeof head, stream);
  std::fclose(stream);
  if (macBinary) return InputKind::kMacBinary;
  const std::string start(head, got);
  if (start.rfind("(This file must be converted with BinHex", 0) == 0) return InputKind::kArchive;
  if (start.size() >= 8 && start.compare(4, 4, "moov") == 0) return InputKind::kFlatMovie;
  if (start.find("movie") != std::string::npos && start.compare(4, 4, "mdat") == 0 &&
      start.find("moov") != std::string::npos)
    return InputKind::kFlatMovie;
  std::string companion = path;
  companion.resize(path.size() + 5, '\0');
  companion.resize(std::strlen(ChangeFileExtension(companion.data(), "QTR")));
  if (platform::CurrentDisk().Exists(companion)) return InputKind::kTwoFile;
  if (start.size() >= 8 && start.compare(4, 4, "mdat") == 0) return InputKind::kOrphan;
  return InputKind::kOther;
}
