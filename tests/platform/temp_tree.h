// Test helpers: a temporary directory tree removed with everything in it at the end of a test,
// and a guard that puts the current directory back.
#ifndef KESTRUNE_TESTS_TEMP_TREE_H
#define KESTRUNE_TESTS_TEMP_TREE_H

#include <chrono>
#include <cstdio>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace testing_tree {

// Created exclusively under a name no other run takes: the process's id, the time and the
// system's randomness pick it, and a name that is taken (by a build testing at the same time)
// is passed by for another.
class TempTree {
 public:
  TempTree() {
    std::random_device device;
    const auto now = static_cast<uint64_t>(
        std::chrono::high_resolution_clock::now().time_since_epoch().count());
    std::seed_seq seed{static_cast<uint64_t>(device()), now, static_cast<uint64_t>(ProcessId())};
    std::mt19937_64 random(seed);
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    do {
      root_ = base / ("kestrune-" + std::to_string(ProcessId()) + "-" +
                      std::to_string(random() % 1000000000));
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
  // The names of the entries at the top of the tree.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(root_))
      names.push_back(entry.path().filename().string());
    return names;
  }
  // Removes everything in the tree; the tree itself stays.
  void Empty() const {
    for (const auto& entry : std::filesystem::directory_iterator(root_))
      std::filesystem::remove_all(entry.path());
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
  static long ProcessId() {
#ifdef _WIN32
    return static_cast<long>(GetCurrentProcessId());
#else
    return static_cast<long>(getpid());
#endif
  }

  std::filesystem::path root_;
};

// The test programs' one set of file helpers. A whole file's bytes, as a vector of bytes or a
// string (ReadFile<std::string>), or nothing when it cannot be opened.
template <typename Bytes = std::vector<unsigned char>>
std::optional<Bytes> ReadFileIfThere(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
// The same, empty when it cannot be opened.
template <typename Bytes = std::vector<unsigned char>>
Bytes ReadFile(const std::filesystem::path& path) {
  return ReadFileIfThere<Bytes>(path).value_or(Bytes());
}
// A file written with the given bytes, replacing one there; whether every byte went.
inline bool WriteFile(const std::filesystem::path& path, const void* bytes, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
  out.close();
  return out.good();
}
// Of a vector of bytes or a string.
template <typename Bytes>
  requires requires(const Bytes& b) { b.data(); b.size(); }
bool WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
  return WriteFile(path, bytes.data(), bytes.size());
}
// Of text ("just words").
inline bool WriteFile(const std::filesystem::path& path, std::string_view text) {
  return WriteFile(path, text.data(), text.size());
}

// A stream on a new file of its own, opened for update, as std::tmpfile gives. The C library's
// tmpfile on Windows picks its names from a counter that is not the process's own, so two test
// programs running at once open each other's files; here every file lies in this process's tree
// (removed at exit), under a number no other stream of the process takes.
inline FILE* TemporaryStream() {
#ifdef _WIN32
  static TempTree tree;
  static unsigned next = 0;
  return std::fopen(tree.Name("stream-" + std::to_string(next++)).c_str(), "w+b");
#else
  return std::tmpfile();
#endif
}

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
