// The names the conversion and the rebuild form beside the input.
#ifndef KESTRUNE_PIPELINE_FILE_NAMES_H
#define KESTRUNE_PIPELINE_FILE_NAMES_H

#include <cstddef>
#include <string>

// ChangeExtension on the file name alone: a '.' in a folder name ("old.d/a") starts no
// extension, so the new name stays in the input's folder. The buffer must have room for four
// more characters. Returns path.
char* ChangeFileExtension(char* path, const char* ext);

namespace pipeline {

// A file's name as typed ("clips/clip.mov"), and the names formed beside it by changing its
// extension as ChangeFileExtension does: clip.bak, clip.qtr, clip.mov.
class FileName {
 public:
  // The longest name the classic calls take: the 255 bytes of a Pascal string (of UTF-8 here).
  static constexpr std::size_t kMaxCharacters = 255;

  FileName() = default;
  explicit FileName(std::string name) : name_(std::move(name)) {}

  const std::string& str() const { return name_; }
  const char* c_str() const { return name_.c_str(); }
  bool empty() const { return name_.empty(); }

  // The name with its extension (at most three characters after the last '.' of the file name)
  // replaced by ext, lower-cased, or ext added.
  FileName WithExtension(const char* ext) const;
  // Whether the name, and the name with any three-letter extension in place of its own, fit in
  // kMaxCharacters.
  bool Fits() const;

  bool operator==(const FileName& other) const = default;

 private:
  std::string name_;
};

}  // namespace pipeline

#endif
