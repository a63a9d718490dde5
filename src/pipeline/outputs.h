// Where the outputs go and what they are called: names every host takes, ".mov" added, names
// that clash in one folder numbered, and the folders made or entered for them.
#ifndef KESTRUNE_PIPELINE_OUTPUTS_H
#define KESTRUNE_PIPELINE_OUTPUTS_H

#include <map>
#include <set>
#include <string>

#include "result.h"

namespace pipeline {

// A name every host accepts for a file: '/', ':', control characters and <>"\|?* become '_',
// as does a trailing dot or space; an empty name becomes "_".
std::string HostSafeName(const std::string& utf8);

// The names given out in one host folder, found clashing by folding A to Z on every host (a
// volume that tells Movies from movies, HFSX, written where they are one name). Claim appends
// ".mov" unless the name already ends in it (in any case), and numbers a name that clashes with
// a movie or a folder given out before: "clip.mov", "clip 2.mov", "clip 3.mov". Folder gives a
// folder of the volume its spelling: the first one given for its name, so that Movies and movies
// are one folder, and their movies are numbered in it. A name the host's file names cannot hold
// (an HFS+ name of 255 Japanese characters is 765 bytes of UTF-8) is cut to fit, keeping its
// start, its number and its extension.
class FolderNames {
 public:
  std::string Claim(const std::string& name);
  std::string Folder(const std::string& name);

 private:
  struct NoCaseLess {
    bool operator()(const std::string& a, const std::string& b) const;
  };
  std::set<std::string, NoCaseLess> taken_;
  std::map<std::string, std::string, NoCaseLess> folders_;
};

// start + end, start cut between two characters as far as the host's file names need.
std::string FitName(const std::string& start, const std::string& end);

// Makes or enters the folders from base down to folder, each checked as it is reached and never
// through a link (a junction on Windows), so that nothing is written outside base. paramErr for
// a folder that does not lie below base, ioErr with the folder's name for one that cannot be
// made or entered.
movie::Status MakeFoldersBelow(const std::string& base, const std::string& folder);

}  // namespace pipeline

#endif
