// --json: one object per input or movie, one line each, on standard output.
#ifndef KESTRUNE_APP_JSON_REPORT_H
#define KESTRUNE_APP_JSON_REPORT_H

#include <optional>
#include <string>
#include <vector>

// What became of one input, or of one movie of a disk image. The driver fills what today's
// calls tell; the fields marked for the pipeline stay empty (null in JSON) until it reports them.
struct MovieReport {
  std::string input;   // the file as typed or as found in a folder
  std::string movie;   // a movie on a disk image: its folders and name on the volume; else ""
  std::string shape;   // InputKindName of the input ("MacBinary", "disk image", ...)
  std::string output;  // the flattened movie's path when there is one, else ""
  std::optional<long> tracks;       // for the pipeline: the flattened movie's tracks
  std::optional<double> duration;   // for the pipeline: its length in seconds
  std::vector<std::string> codecs;  // its tracks' codecs
  std::string frameSize;            // its first video track's frames ("64x48"), else ""
  std::string result;  // "written", "already there", "failed", "left alone"
  std::string reason;  // why it failed, else ""
  std::string reasonKind;  // of which kind ("no movie", "in the way", ...), else ""
  std::vector<std::string> filesRemoved;  // the user's files the conversion took away
  std::vector<std::string> filesKept;     // the user's files it left under a name of its own
};

// One line of JSON (no line break). Names are bytes of the system's: whatever is no UTF-8 in
// them comes out as U+FFFD, so the line is always valid JSON.
std::string JsonLine(const MovieReport& report);

#endif
