// ClassifyForWalk on the input pipeline's one table.
#include "classify.h"

#include "pipeline.h"
#include "result_codes.h"

InputKind ClassifyForWalk(const std::string& path, const std::string& scratchFolder) {
  auto found = pipeline::Recognise(path, pipeline::Options{scratchFolder});
  // A wrapper or an image too damaged to read is converted still, so that the user learns why.
  if (!found) return found.error().code == fnfErr ? InputKind::kOther : InputKind::kDamaged;
  switch (found->kind) {
    case pipeline::Recognised::Kind::kVolume:
    case pipeline::Recognised::Kind::kArchive: return InputKind::kDiskImage;
    case pipeline::Recognised::Kind::kWrapped:
      return found->inputGoesAfter ? InputKind::kMacBinary : InputKind::kArchive;
    case pipeline::Recognised::Kind::kTwoFiles:
      return found->fork ? InputKind::kTwoFile : InputKind::kFlatMovie;
    case pipeline::Recognised::Kind::kNothing: break;
  }
  return found->orphan ? InputKind::kOrphan : InputKind::kOther;
}
