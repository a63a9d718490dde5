// The table of operating-system calls in use, which tests may swap for a double.
#include "layer.h"

namespace platform {
namespace {

const Layer* replacement = nullptr;

}  // namespace

const Layer& CurrentLayer() { return replacement ? *replacement : NativeLayer(); }

const Layer* ReplaceLayerForTesting(const Layer* layer) {
  const Layer* previous = &CurrentLayer();
  replacement = layer;
  return previous;
}

}  // namespace platform
