// A browser tab starts no programs: no child is ever started, and no program is on a PATH.
#include "process.h"

namespace platform {
namespace {

IoStatus NoPrograms() { return {Errc::kDenied, "no program can be started in a browser"}; }

}  // namespace

IoStatus SpawnCaptured(const std::vector<std::string>&, const std::string&, Child* child,
                       const std::string*) {
  *child = Child{};
  return NoPrograms();
}

IoStatus WaitForAnyChild(const std::vector<Child>&, std::size_t*, int*) { return NoPrograms(); }

IoStatus CollectChild(Child* child, std::string* output, std::string* errors) {
  *child = Child{};
  output->clear();
  errors->clear();
  return NoPrograms();
}

std::optional<std::string> FindProgram(const std::string&) { return std::nullopt; }

}  // namespace platform
