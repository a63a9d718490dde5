// What the run decides of its inputs together, before any is converted: each file once, and
// every output a name no other input's output takes.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "disk.h"
#include "file_names.h"
#include "images.h"
#include "run.h"
#include "text.h"

namespace {

platform::Disk& Disk() { return platform::CurrentDisk(); }

std::string Folded(const std::string& name) {
  std::string folded = name;
  for (char& c : folded) c = platform::FoldAToZ(c);
  return folded;
}

// The folder the input's output goes in: below the folder -o named, else the input's own folder,
// resolved where the system can, so that two spellings of one folder are one.
std::string OutputFolderOf(const Work& work, const RunFlags& flags) {
  const std::string folder =
      !flags.outputRoot.empty()
          ? (work.below.empty() ? flags.outputRoot : platform::JoinPath(flags.outputRoot, work.below))
          : platform::DirectoryName(platform::JoinPath(work.folder, work.name));
  if (auto real = Disk().CanonicalPath(folder.empty() ? "." : folder)) return *real;
  return folder;
}

// The kinds whose output is one file named after the input (an image's or archive's movies go
// in a folder of their own).
bool WritesOneFile(InputKind kind) {
  return kind == InputKind::kMacBinary || kind == InputKind::kKeptWrapper ||
         kind == InputKind::kTwoFile;
}

struct Claim {
  std::size_t input;
  std::string folder;  // where the output goes
  std::string name;    // its name there, "clip.mov"
  bool own;            // the input's own name (a data fork clip.mov converted in place)
};

}  // namespace

void DropRepeatedInputs(std::vector<Work>* inputs) {
  if (inputs->size() < 2) return;
  std::set<std::string> seen;
  std::vector<Work> kept;
  for (Work& work : *inputs) {
    const std::string path = platform::JoinPath(work.folder, work.name);
    // A link stays an input of its own, left alone, whatever it leads to.
    const auto real = Disk().Kind(path) == platform::EntryKind::kFile ? Disk().CanonicalPath(path)
                                                                       : std::nullopt;
    if (real && !seen.insert(*real).second) continue;
    kept.push_back(std::move(work));
  }
  *inputs = std::move(kept);
}

namespace {

// The kind of an input typed, recognised where the run must know it.
InputKind KindOf(Work& work, const RunFlags& flags) {
  // Where no BinHex file is to be decoded beside the inputs: under -o once its folder is there.
  const bool rootThere = !flags.outputRoot.empty() &&
                         Disk().Kind(flags.outputRoot) == platform::EntryKind::kFolder;
  if (!work.kind)
    work.kind = ClassifyForWalk(platform::JoinPath(work.folder, work.name),
                                rootThere ? flags.outputRoot : "");
  return *work.kind;
}

// Disk images and archives of one base name whose movies go in one folder (Disk.img and
// Disk.toast): each, in the order of the inputs, leaves the folders the others take by their
// place (Disk/, Disk 2/, ...) to them, so that they never share one, whatever runs first.
void AssignImageFolders(std::vector<Work>* inputs, const RunFlags& flags) {
  std::map<std::string, std::vector<std::size_t>> byBase;
  for (std::size_t i = 0; i < inputs->size(); ++i) {
    const Work& work = (*inputs)[i];
    if (!NeedsConverting(work) || (work.kind && *work.kind != InputKind::kDiskImage)) continue;
    const std::string base = pipeline::ImageFolderName(platform::BaseName(work.name));
    byBase[OutputFolderOf(work, flags) + '\0' + Folded(base)].push_back(i);
  }
  for (const auto& [key, members] : byBase) {
    if (members.size() < 2) continue;
    std::vector<std::size_t> images;
    for (std::size_t i : members)
      if (KindOf((*inputs)[i], flags) == InputKind::kDiskImage) images.push_back(i);
    if (images.size() < 2) continue;
    const std::string base = pipeline::ImageFolderName(platform::BaseName((*inputs)[images[0]].name));
    std::vector<std::string> names;
    for (std::size_t k = 0; k < images.size(); ++k)
      names.push_back(k == 0 ? base : base + " " + std::to_string(k + 1));
    for (std::size_t k = 0; k < images.size(); ++k) {
      std::vector<std::string>& claimed = (*inputs)[images[k]].claimedFolders;
      for (std::size_t other = 0; other < names.size(); ++other)
        if (other != k) claimed.push_back(names[other]);
    }
  }
}

}  // namespace

void AssignOutputNames(std::vector<Work>* inputs, const RunFlags& flags) {
  if (inputs->size() < 2) return;
  AssignImageFolders(inputs, flags);
  std::vector<Claim> claims;
  std::map<std::string, std::vector<std::size_t>> byName;  // folder and folded name: claims
  for (std::size_t i = 0; i < inputs->size(); ++i) {
    const Work& work = (*inputs)[i];
    if (!NeedsConverting(work) || (work.kind && !WritesOneFile(*work.kind))) continue;
    const std::string base = platform::BaseName(work.name);
    Claim claim{i, OutputFolderOf(work, flags), pipeline::FileName(base).WithExtension("MOV").str(),
                false};
    claim.own = platform::EqualFolded(base, claim.name);
    byName[claim.folder + '\0' + Folded(claim.name)].push_back(claims.size());
    claims.push_back(std::move(claim));
  }
  // Every name an input's output takes by itself is taken for the numbered ones.
  std::set<std::string> taken;
  for (const auto& [key, members] : byName) taken.insert(key);
  for (auto& [key, members] : byName) {
    if (members.size() < 2) continue;
    // An input typed whose kind is not known yet is recognised now: one that writes no file of
    // that name (a text file, an image) takes none.
    std::vector<std::size_t> writers;
    for (std::size_t m : members) {
      if (WritesOneFile(KindOf((*inputs)[claims[m].input], flags))) writers.push_back(m);
    }
    if (writers.size() < 2) continue;
    std::size_t owner = writers.front();
    for (std::size_t m : writers) {
      if (claims[m].own) {
        owner = m;
        break;
      }
    }
    for (std::size_t m : writers) {
      if (m == owner) continue;
      const Claim& claim = claims[m];
      const std::string stem = claim.name.substr(0, claim.name.size() - 4);
      for (int n = 2;; ++n) {
        const std::string numbered = stem + " " + std::to_string(n) + ".mov";
        if (!taken.insert(claim.folder + '\0' + Folded(numbered)).second) continue;
        (*inputs)[claim.input].outputName = numbered;
        break;
      }
    }
  }
}
