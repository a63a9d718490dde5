// What the command line needs of the system beyond files: the program's arguments and its own
// path, wildcards, the console, the current folder, standard output sent nowhere for a while,
// and child processes (the program running itself once per input, its output captured).
//
// Every name is UTF-8 inside the program: on POSIX the bytes as the system gives them, on
// Windows converted from and to the system's UTF-16.
#ifndef KESTRUNE_PLATFORM_PROCESS_H
#define KESTRUNE_PLATFORM_PROCESS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "disk.h"

namespace platform {

// The arguments, argv[0] included: argv as it is on POSIX; on Windows the wide command line
// (GetCommandLineW, split as CommandLineToArgvW splits it) in UTF-8.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// The names an argument stands for. On Windows, where the shell leaves `*` and `?` to the
// program, an argument holding either is matched against the files of its folder (folders too;
// "." and ".." never), sorted in byte order and joined to the folder as typed; an argument that
// matches nothing stays as typed, so that its error names it. Elsewhere the shell has done this
// and the argument stays as it is.
std::vector<std::string> ExpandWildcards(const std::string& argument);

// A word as the system's shell takes it whole (sh; cmd on Windows), quoted where it needs it:
// "clip.mov" as it is, "'Rainbow'\''s End.mov'" for sh, "\"Rainbow's End.mov\"" for cmd; a word
// that starts with '-' is quoted too.
std::string QuotedForShell(const std::string& word);

// The file of the running program, for running it again; argv0 when the system does not say.
std::string ProgramPath(const std::string& argv0);

// Sets the console up for the run: on Windows a console that shows UTF-8, put back as it was at
// exit (also after Ctrl+C). Nothing elsewhere.
void PrepareConsole();
// On Windows, when the console belongs to this process alone (it was opened for it, as for a
// file dropped on the program in Explorer), asks for a key before the window closes. Nothing
// elsewhere.
void WaitForKeyIfConsoleIsOurs();

// The current folder, and changing it.
std::optional<std::string> CurrentFolder();
IoStatus ChangeFolder(const std::string& folder);
// The path joined to the current folder unless it is absolute already; as it is where the
// current folder cannot be had.
std::string AbsolutePath(const std::string& path);

// A child process the program started; its standard output and error go to files of their own
// (removed by the system once closed), read back once it ended.
struct Child {
  std::intptr_t process = -1;  // a pid on POSIX, a process handle on Windows
  std::intptr_t output = -1;   // the captured standard output (a descriptor or a handle)
  std::intptr_t errors = -1;   // the captured standard error
};

// Starts `arguments` (the program first, its arguments as UTF-8, quoted for Windows' command
// line where needed) in `folder` ("": the current one), with standard output and standard error
// captured. standardInput: what the child reads on its standard input, from a file of its own;
// without it, the null device, so that a child that asks a question (a password) reads its end
// at once and never waits for an answer.
IoStatus SpawnCaptured(const std::vector<std::string>& arguments, const std::string& folder,
                       Child* child, const std::string* standardInput = nullptr);
// Waits until one of `running` ends: which one, and its exit code (128 plus the signal for one
// killed by a signal). The child stays in the list, its output ready to be read.
IoStatus WaitForAnyChild(const std::vector<Child>& running, std::size_t* which, int* exitCode);
// What the ended child wrote, each stream whole; the child's files and handles are released.
IoStatus CollectChild(Child* child, std::string* output, std::string* errors);

// The program called `name` in the folders of the PATH (on Windows `name`.exe, and the folders
// split at ';'), the first that is a file, by its absolute path; nothing when none is. Only the
// absolute folders are looked in: an empty or relative entry ("." or "bin") names a folder of
// the current one, which may be a folder being converted, holding programs that came with it.
std::optional<std::string> FindProgram(const std::string& name);

// The bytes free to this program on the disk that holds `folder`; nothing when the system cannot
// tell.
std::optional<uint64_t> FreeSpace(const std::string& folder);

// The most children WaitForAnyChild waits for at once (Windows waits for at most 64 handles).
constexpr int kMaxChildren = 64;

}  // namespace platform

#endif
