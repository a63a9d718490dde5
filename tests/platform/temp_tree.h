// Test helpers: a temporary directory tree removed with everything in it at the end of a test,
// and a guard that puts the current directory back.
#ifndef KESTRUNE_TESTS_TEMP_TREE_H
#define KESTRUNE_TESTS_TEMP_TREE_H

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

namespace testing_tree {

class TempTree {
 public:
  TempTree() {
    std::random_device seed;
    std::mt19937_64 random(seed());
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    do {
      root_ = base / ("kestrune-" + std::to_string(random() % 1000000000));
    } while (!std::filesystem::create_directory(root_));
  }
  ~TempTree() {
    std::error_code ignored;
    // Give back write permission first, so that a read-only part of the tree can go too.
    for (auto it = std::filesystem::recursive_directory_iterator(root_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(root_, ignored);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::filesystem::path& Root() const { return root_; }
  // The full name of an entry, in the platform's own spelling.
  std::string Name(const std::string& relative = "") const {
    return relative.empty() ? root_.string() : (root_ / relative).string();
  }
  void MakeDir(const std::string& relative) const {
    std::filesystem::create_directories(root_ / relative);
  }
  void MakeFile(const std::string& relative, std::uintmax_t size) const {
    std::ofstream(root_ / relative, std::ios::binary) << std::string(size, 'k');
  }
  // Marks an entry hidden. On POSIX a name that starts with a dot is hidden already, so the
  // entry must have such a name; Windows keeps the attribute itself.
  void MarkHidden(const std::string& relative) const {
#ifdef _WIN32
    const std::string name = Name(relative);
    SetFileAttributesA(name.c_str(), GetFileAttributesA(name.c_str()) | FILE_ATTRIBUTE_HIDDEN);
#else
    (void)relative;
#endif
  }

 private:
  std::filesystem::path root_;
};

class CurrentDirectoryGuard {
 public:
  CurrentDirectoryGuard() : saved_(std::filesystem::current_path()) {}
  ~CurrentDirectoryGuard() {
    std::error_code ignored;
    std::filesystem::current_path(saved_, ignored);
  }
  CurrentDirectoryGuard(const CurrentDirectoryGuard&) = delete;
  CurrentDirectoryGuard& operator=(const CurrentDirectoryGuard&) = delete;

 private:
  std::filesystem::path saved_;
};

}  // namespace testing_tree

#endif
