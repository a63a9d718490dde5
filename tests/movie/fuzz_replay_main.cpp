// Replays the committed fuzz corpus: every file of <corpus>/<harness>/ goes through its harness
// once. A harness must not crash, hang or read out of bounds (the sanitizer build catches the
// latter); one without any corpus file fails the run, so that nothing passes untested.
#include <cstdio>
#include <string>
#include <vector>

#include "file.h"
#include "fuzz_harnesses.h"

namespace {

bool ReadWhole(const std::string& path, std::vector<uint8_t>& bytes) {
  auto file = movie::File::Open(path, movie::File::Mode::kRead);
  if (!file) return false;
  auto size = file->Size();
  if (!size) return false;
  bytes.resize(static_cast<std::size_t>(*size));
  return file->ReadExact(bytes).ok();
}

// Runs every file of the harness's folder; returns how many ran, or -1 on a read failure.
int ReplayFolder(const FuzzHarness& harness, const std::string& folder) {
  std::vector<std::string> names;
  if (!platform::CurrentDisk().List(folder, &names).ok()) return 0;
  int count = 0;
  for (const std::string& name : names) {
    std::vector<uint8_t> bytes;
    if (!ReadWhole(movie::JoinPath(folder, name), bytes)) {
      std::printf("%s: cannot read %s\n", harness.name, name.c_str());
      return -1;
    }
    harness.run(bytes.data(), bytes.size());
    ++count;
  }
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::printf("usage: %s corpus-folder\n", argv[0]);
    return 2;
  }
  int failures = 0;
  for (const FuzzHarness* h = kFuzzHarnesses; h->name; ++h) {
    int count = ReplayFolder(*h, movie::JoinPath(argv[1], h->name));
    std::printf("%s: %d corpus files replayed\n", h->name, count < 0 ? 0 : count);
    if (count <= 0) {
      std::printf("%s: no corpus to replay\n", h->name);
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}
