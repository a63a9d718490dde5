// What a file found in a folder is, for the walk and the run's names: the input pipeline's
// Recognise (classify.cpp), told as the kinds a run counts. The answer comes from the file's
// content (and, for a data fork, from what lies beside it), never from its name.
#ifndef KESTRUNE_APP_CLASSIFY_H
#define KESTRUNE_APP_CLASSIFY_H

#include <string>

#include "pipeline.h"
#include "result_codes.h"

enum class InputKind {
  kMacBinary,   // one MacBinary file: converted
  kKeptWrapper,  // a BinHex 4.0 or AppleSingle file: converted beside it, kept
  kTwoFile,     // a data fork with its resource fork beside it: converted
  kDiskImage,   // a Macintosh disk image (or one too damaged to read): its movies converted
  kFlatMovie,   // a movie that is flat already: left alone
  kOrphan,      // a data fork with media but no movie anywhere: listed, with the rebuild hint
  kDamaged,     // a wrapper or image too damaged to read: converting it says what is wrong
  kLink,        // a link a walk found: never followed, left alone
  kOther,       // anything else: left alone
};

// The kind of the file at path (a file, not a folder), as the input pipeline recognises it. A
// BinHex file's forks are decoded into a scratch file in scratchFolder ("": beside the file).
InputKind ClassifyForWalk(const std::string& path, const std::string& scratchFolder = "");

// The kind of what the pipeline recognised (found: it was recognised at all; error: its code
// where it was not).
inline InputKind KindOfRecognised(const pipeline::Recognised* found, long error = 0) {
  // A wrapper or an image too damaged to read is converted still, so that the user learns why.
  if (found == nullptr) return error == fnfErr ? InputKind::kOther : InputKind::kDamaged;
  switch (found->kind) {
    case pipeline::Recognised::Kind::kVolume:
    case pipeline::Recognised::Kind::kArchive: return InputKind::kDiskImage;
    case pipeline::Recognised::Kind::kWrapped:
      return found->inputGoesAfter ? InputKind::kMacBinary : InputKind::kKeptWrapper;
    case pipeline::Recognised::Kind::kTwoFiles:
      return found->fork ? InputKind::kTwoFile : InputKind::kFlatMovie;
    case pipeline::Recognised::Kind::kNothing: break;
  }
  return found->orphan ? InputKind::kOrphan : InputKind::kOther;
}

// "MacBinary", "data fork and resource fork", ... for messages and JSON.
const char* InputKindName(InputKind kind);

// Whether a walk converts the kind (the others are counted: left alone, or failed for an orphan).
bool WalkConverts(InputKind kind);

#endif
