// The command-line driver: main's work (the conversion of one input is convert.h's).
#ifndef KESTRUNE_APP_DRIVER_H
#define KESTRUNE_APP_DRIVER_H

// Exit codes: a converted movie; a missing file name or a toolbox that would not start; a
// conversion that failed.
constexpr int ExitSuccess = 0;
constexpr int ExitUsageOrStart = 1;
constexpr int ExitConversionFailed = 2;

// The whole program: banner, usage, toolbox start and stop, conversion and messages. Returns
// the exit code.
int RunKestrune(int argc, char** argv);

#endif
