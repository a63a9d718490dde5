// The command-line driver: main's work, and the conversion of one movie file.
#ifndef KESTRUNE_APP_DRIVER_H
#define KESTRUNE_APP_DRIVER_H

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

// Why the last ConvertMovieFile failed, in plain words; "" after a success.
const char* GetConversionFailureReason();

// The whole program: banner, usage, toolbox start and stop, conversion and messages. Returns
// the exit code.
int RunKestrune(int argc, char** argv);

#endif
