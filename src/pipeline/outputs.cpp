// The folders of the outputs (see outputs.h).
#include "outputs.h"

#include <vector>

#include "disk.h"
#include "result_codes.h"

namespace pipeline {

movie::Status MakeFoldersBelow(const std::string& base, const std::string& folder) {
  constexpr std::size_t kMaxFolders = 128;
  std::vector<std::string> folders;
  for (std::string at = folder; at != base; at = platform::DirectoryName(at)) {
    if (at.empty() || platform::DirectoryName(at) == at || folders.size() > kMaxFolders)
      return movie::Fail(paramErr, folder + ": lies outside the image's folder " + base);
    folders.push_back(at);
  }
  folders.push_back(base);
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    const platform::IoStatus entered = platform::MakeOrEnterFolder(platform::CurrentDisk(), *it);
    if (!entered.ok())
      return movie::Fail(ioErr, *it + ": the folder cannot be made or entered (" +
                                    platform::Describe(entered) + ")");
  }
  return movie::Ok();
}

}  // namespace pipeline
