// ClassifyForWalk on the input pipeline's one table.
#include "classify.h"

#include "pipeline.h"
#include "result_codes.h"

InputKind ClassifyForWalk(const std::string& path, const std::string& scratchFolder) {
  auto found = pipeline::Recognise(path, pipeline::Options{scratchFolder});
  return found ? KindOfRecognised(&*found) : KindOfRecognised(nullptr, found.error().code);
}
