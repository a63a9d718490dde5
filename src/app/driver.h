// The command-line driver: main's work, and the conversion of one movie file.
#ifndef KESTRUNE_APP_DRIVER_H
#define KESTRUNE_APP_DRIVER_H

#include <string>
#include <utility>
#include <vector>

// Exit codes: a converted movie; a missing file name or a toolbox that would not start; a
// conversion that failed.
constexpr int ExitSuccess = 0;
constexpr int ExitUsageOrStart = 1;
constexpr int ExitConversionFailed = 2;

// Converts the movie named as typed (a MacBinary, BinHex or AppleSingle file, a data fork beside
// its resource fork, or a disk image of movies) into a flattened movie beside it, with extension
// .mov. Returns 0 on success; -1 when the file
// cannot be opened or unpacked, its name is too long, the backup name is taken, or no movie was
// made; otherwise the toolbox's error code from the flattening.
int ConvertMovieFile(const char* name);

// How a conversion may differ from the plain one beside its input.
struct ConversionOptions {
  // -o: the output goes in outputFolder (which lies in or is outputRoot, the folder the user
  // named; the folders from there down are made one by one and links among them refused), the
  // forks are read where they lie and nothing of the input is renamed or removed.
  std::string outputRoot;
  std::string outputFolder;
  bool keep = false;  // --keep: written beside the input as ever, but nothing of it removed
  std::string shownFolder;  // --dry-run: the folder the names it tells lie in ("": the current)
  std::string outputShown;  // -o: the folder as typed, which messages give for outputRoot
  // The output's file name where the run gave it another ("clip 2.mov": another input of the
  // run, whose own name it is, takes "clip.mov"); "" for the input's name with .mov.
  std::string outputName;
};
int ConvertMovieFile(const char* name, const ConversionOptions& options);

// What the last ConvertMovieFile made, where the driver cannot tell it from the name alone:
// under -o the output written (or found there from a run before, wasThere); for a disk image
// the movies that failed and why.
struct ConversionOutcome {
  std::string output;
  bool wasThere = false;
  // A disk image or an archive: each of its movies, in the order of its lines.
  struct Movie {
    enum class Result { kWritten, kThere, kFailed };
    std::string onVolume;
    std::string output;  // its path, where it was written or is there
    Result result = Result::kFailed;
    std::string reason;  // why it failed
  };
  bool volume = false;  // the input's movies were tried one by one, as below
  std::vector<Movie> movies;
};
const ConversionOutcome& GetConversionOutcome();

// A path for messages: under -o one below outputRoot is given below the folder as typed.
std::string ShownOutputPath(const ConversionOptions& options, const std::string& path);

// -o: makes the options' output folder below its root, one folder at a time, refusing links.
bool MakeConversionFolder(const ConversionOptions& options, std::string* reason);

// --dry-run: says on standard output what the input is (its shape, its movie's tracks, codecs and
// length, the output's name), what would be written and what removed; writes nothing, except
// that a BinHex file is decoded into a scratch file of ours that goes again. Returns 0, or -1
// when the input cannot be recognised (GetConversionFailureReason says why).
int DescribeMovieFile(const char* name, const ConversionOptions& options);

// Why the last ConvertMovieFile failed, in plain words; "" after a success.
const char* GetConversionFailureReason();

// The whole program: banner, usage, toolbox start and stop, conversion and messages. Returns
// the exit code.
int RunKestrune(int argc, char** argv);

#endif
