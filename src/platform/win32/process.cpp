// The command line's system calls on Windows: the wide command line, FindFirstFileW for
// wildcards, the console's code page and process list, CreateProcessW with its output sent to
// files deleted on close, WaitForMultipleObjects.
#include "process.h"

#include <windows.h>
// shellapi.h (CommandLineToArgvW) needs windows.h before it.
#include <shellapi.h>
#include <conio.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "wide.h"

namespace platform {
namespace {

// The default argument is evaluated at each call, so a bare Failed() must come before any
// CloseHandle or other call that could replace the thread's last error.
IoStatus Failed(DWORD error = GetLastError()) {
  const Errc code = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Errc::kNotFound
                    : error == ERROR_ACCESS_DENIED                                   ? Errc::kDenied
                                                                                     : Errc::kOther;
  return {code, "Windows error " + std::to_string(error)};
}

HANDLE AsHandle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

// One argument as CommandLineToArgvW and the C run-time read it back: quoted when it holds a
// space, a tab or a quote (or is empty), backslashes doubled where a quote follows them.
void AppendQuoted(std::wstring& line, const std::wstring& argument) {
  // An argument with none of these characters goes in as it is, even with backslashes: they have a
  // special meaning only in front of a quote.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // The backslashes before a quote are doubled and one more escapes the quote itself: one
    // backslash and a quote gives 1 * 2 + 1 = 3 backslashes, then the quote. Before other
    // characters the count stays as it was.
    if (c == L'"') backslashes = backslashes * 2 + 1;
    line.append(backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// A file in the temporary folder that the system deletes once the last handle to it closes,
// its handle inherited by the child.
HANDLE CaptureFile() {
  wchar_t folder[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  // With 0 as its number, GetTempFileNameW picks an unused name and creates the empty file, which
  // reserves the name until CreateFileW opens it again below.
  if (GetTempPathW(MAX_PATH + 1, folder) == 0 || GetTempFileNameW(folder, L"kst", 0, name) == 0)
    return INVALID_HANDLE_VALUE;
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileW(name, GENERIC_READ | GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherited,
                     CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}

// Replaces what out held. After a failed read it keeps the bytes read up to then.
IoStatus ReadWhole(HANDLE file, std::string* out) {
  out->clear();
  // An inherited handle shares its file position with the parent's, so after the child has
  // written, the position stands behind its output and must go back to the start.
  if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return Failed();
  char buffer[8192];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) return Failed();
    if (got == 0) return IoOk();
    out->append(buffer, got);
  }
}

// The code page to give back at the end; 0 while there is nothing to restore.
UINT savedOutputCodePage = 0;

void RestoreConsole() {
  if (savedOutputCodePage != 0) SetConsoleOutputCP(savedOutputCodePage);
}

// Ctrl+C and closing the window end the program without running atexit: the console gets its
// code page back first, then the system's own handling goes on.
BOOL WINAPI RestoreConsoleOnBreak(DWORD) {
  RestoreConsole();
  // FALSE hands the event to the next handler, in the end the system's default one, which ends the
  // process. TRUE would keep the program running after Ctrl+C.
  return FALSE;
}

}  // namespace

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  int count = 0;
  // The arguments are parsed again from the wide command line, since argv comes in the ANSI code
  // page and loses characters that page lacks. argv serves only when the parsing fails.
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
    return arguments;
  }
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(NarrowToUtf8(wide[i]));
  // CommandLineToArgvW returns the array and its strings as one block, so this one call frees them
  // all, and only after the strings are copied.
  LocalFree(wide);
  return arguments;
}

std::vector<std::string> ExpandWildcards(const std::string& argument) {
  if (argument.find_first_of("*?") == std::string::npos) return {argument};
  // The search returns bare names, so the folder part is kept to go in front of them:
  // "films\*.mov" gives "films\", and "C:*.mov" gives "C:".
  const std::size_t cut = argument.find_last_of("\\/:");
  const std::string folder = cut == std::string::npos ? "" : argument.substr(0, cut + 1);
  // FindFirstFileW takes wildcards only in the last part of a path, so a pattern in the folder
  // part is left unexpanded.
  if (folder.find_first_of("*?") != std::string::npos) return {argument};
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW(WidenUtf8(argument).c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return {argument};
  std::vector<std::string> names;
  do {
    const std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    names.push_back(folder + NarrowToUtf8(name));
  } while (FindNextFileW(search, &entry));
  FindClose(search);
  // A pattern that matches nothing stays as an argument of its own, so it does not silently vanish
  // from the list.
  if (names.empty()) return {argument};
  // The order of a search depends on the file system; sorting by the UTF-8 bytes gives the same
  // order everywhere.
  std::sort(names.begin(), names.end());
  return names;
}

std::string ProgramPath(const std::string& argv0) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return argv0;
    // A path that does not fit is cut and the returned length equals the buffer's size, so only a
    // smaller length is a whole path. Otherwise the buffer doubles from 260 to 520 and so on up to
    // 33280, where the next failure gives argv0.
    if (length < buffer.size()) {
      buffer.resize(length);
      return NarrowToUtf8(buffer);
    }
    if (buffer.size() > 32768) return argv0;
    buffer.resize(buffer.size() * 2);
  }
}

void PrepareConsole() {
  // A console shows the UTF-8 the program writes; a file or a pipe gets it as it is.
  if (GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) != FILE_TYPE_CHAR) return;
  const UINT current = GetConsoleOutputCP();
  if (current == 0 || current == CP_UTF8) return;
  if (!SetConsoleOutputCP(CP_UTF8)) return;
  // Set only once the change has succeeded, and before the two handlers that read it are
  // registered.
  savedOutputCodePage = current;
  std::atexit(RestoreConsole);
  SetConsoleCtrlHandler(RestoreConsoleOnBreak, TRUE);
}

void WaitForKeyIfConsoleIsOurs() {
  DWORD processes[2];
  // A count of 1 means that this process alone is attached, so the window closes with it. Started
  // from a shell, the shell counts as well; 0 is a failure.
  if (GetConsoleProcessList(processes, 2) != 1) return;
  std::fputs("\nPress a key to close this window.", stdout);
  std::fflush(stdout);
  (void)_getch();
}

std::optional<std::string> CurrentFolder() {
  // This length includes the ending zero, while the second call returns one without it. A second
  // result not below the first means that the current folder became longer in between.
  const DWORD length = GetCurrentDirectoryW(0, nullptr);
  if (length == 0) return std::nullopt;
  std::wstring buffer(length, L'\0');
  const DWORD written = GetCurrentDirectoryW(length, buffer.data());
  if (written == 0 || written >= length) return std::nullopt;
  buffer.resize(written);
  return NarrowToUtf8(buffer);
}

IoStatus ChangeFolder(const std::string& folder) {
  return SetCurrentDirectoryW(WidenUtf8(folder).c_str()) ? IoOk() : Failed();
}

std::optional<uint64_t> FreeSpace(const std::string& folder) {
  // The first output of the call is the space open to the calling user, which a disk quota can
  // make smaller than the disk's free space.
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(WidenUtf8(folder.empty() ? "." : folder).c_str(), &available, nullptr,
                           nullptr))
    return std::nullopt;
  return static_cast<uint64_t>(available.QuadPart);
}

std::optional<std::string> FindProgram(const std::string& name) {
  const DWORD length = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (length == 0 || name.empty()) return std::nullopt;
  std::wstring path(length, L'\0');
  path.resize(GetEnvironmentVariableW(L"PATH", path.data(), length));
  const std::string folders = NarrowToUtf8(path);
  // The last entry ends at the string's size, which puts start one past it and stops the loop. An
  // empty entry is not absolute and is skipped.
  for (std::size_t start = 0; start <= folders.size();) {
    std::size_t end = folders.find(';', start);
    if (end == std::string::npos) end = folders.size();
    std::string folder = folders.substr(start, end - start);
    // An entry of PATH may stand in quotes, which are no part of the folder's name.
    folder.erase(std::remove(folder.begin(), folder.end(), '"'), folder.end());
    start = end + 1;
    // C:\folder or \\server\share; not "folder", "\folder" or "C:folder", which lie below the
    // current folder or the current drive.
    const bool absolute = (folder.size() > 2 && folder[1] == ':' && IsPathSeparator(folder[2])) ||
                          (folder.size() > 1 && IsPathSeparator(folder[0]) &&
                           IsPathSeparator(folder[1]));
    if (!absolute) continue;
    const std::string candidate = JoinPath(folder, name + ".exe");
    if (CurrentDisk().TargetKind(candidate) == EntryKind::kFile) return candidate;
  }
  return std::nullopt;
}

// A file of CaptureFile's holding the bytes, read from its start.
HANDLE FileHolding(const std::string& bytes) {
  HANDLE file = CaptureFile();
  if (file == INVALID_HANDLE_VALUE) return file;
  for (std::size_t done = 0; done < bytes.size();) {
    DWORD wrote = 0;
    // At most 1 MiB a call, so that the count fits a DWORD however long the bytes are.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
    if (!WriteFile(file, bytes.data() + done, want, &wrote, nullptr) || wrote == 0) {
      // CloseHandle may change the last error, so it is saved and set again for the Failed() in
      // SpawnCaptured.
      const DWORD error = GetLastError();
      CloseHandle(file);
      SetLastError(error);
      return INVALID_HANDLE_VALUE;
    }
    done += wrote;
  }
  // The child reads through the same file position, which the writing left at the end; without
  // this it would find no input at all.
  if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
    const DWORD error = GetLastError();
    CloseHandle(file);
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  return file;
}

// Starts arguments[0] with its output and errors going to two files. On success the child holds
// the process and both file handles until CollectChild closes them; on failure they are closed
// here and the child stays empty.
IoStatus SpawnCaptured(const std::vector<std::string>& arguments, const std::string& folder,
                       Child* child, const std::string* standardInput) {
  *child = Child{};
  if (arguments.empty()) return {Errc::kOther, "no program to start"};
  HANDLE output = CaptureFile();
  if (output == INVALID_HANDLE_VALUE) return Failed();
  HANDLE errors = CaptureFile();
  if (errors == INVALID_HANDLE_VALUE) {
    const IoStatus failed = Failed();
    CloseHandle(output);
    return failed;
  }
  HANDLE input = standardInput == nullptr ? INVALID_HANDLE_VALUE : FileHolding(*standardInput);
  if (standardInput != nullptr && input == INVALID_HANDLE_VALUE) {
    const IoStatus failed = Failed();
    CloseHandle(output);
    CloseHandle(errors);
    return failed;
  }
  std::wstring line;
  for (const std::string& argument : arguments) {
    // Even an empty first argument leaves a pair of quotes in the line, so the test is false from
    // the second argument on.
    if (!line.empty()) line += L' ';
    AppendQuoted(line, WidenUtf8(argument));
  }
  // Without bytes of its own, standard input is the null device, inherited for the child alone.
  if (input == INVALID_HANDLE_VALUE) {
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                        OPEN_EXISTING, 0, nullptr);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = errors;
  PROCESS_INFORMATION started{};
  // Given as the application name, the program is neither searched for on PATH nor guessed from
  // the command line. The line itself must be writable, as CreateProcessW may change it.
  const std::wstring program = WidenUtf8(arguments[0]);
  const std::wstring where = WidenUtf8(folder);
  // No console window of its own: its output goes to the files.
  const BOOL ok = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                 CREATE_NO_WINDOW, nullptr,
                                 folder.empty() ? nullptr : where.c_str(), &startup, &started);
  // The child has its own inherited handle by now, so the parent's is not needed, whether the
  // start succeeded or not.
  if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
  if (!ok) {
    const IoStatus failed = Failed();
    CloseHandle(output);
    CloseHandle(errors);
    return failed;
  }
  // Children started later need not hold these files open.
  SetHandleInformation(output, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errors, HANDLE_FLAG_INHERIT, 0);
  CloseHandle(started.hThread);
  child->process = reinterpret_cast<std::intptr_t>(started.hProcess);
  child->output = reinterpret_cast<std::intptr_t>(output);
  child->errors = reinterpret_cast<std::intptr_t>(errors);
  return IoOk();
}

// Waits without limit until one child has ended and gives its index in running. The handles stay
// open, for CollectChild to close.
IoStatus WaitForAnyChild(const std::vector<Child>& running, std::size_t* which, int* exitCode) {
  if (running.empty() || running.size() > static_cast<std::size_t>(kMaxChildren))
    return {Errc::kOther, "no children to wait for, or too many"};
  HANDLE handles[kMaxChildren];
  for (std::size_t i = 0; i < running.size(); ++i) handles[i] = AsHandle(running[i].process);
  const DWORD ended = WaitForMultipleObjects(static_cast<DWORD>(running.size()), handles, FALSE,
                                             INFINITE);
  // A result past the last index is a failure, WAIT_FAILED among them. When several children have
  // ended, the lowest index is the one returned.
  if (ended >= WAIT_OBJECT_0 + running.size()) return Failed();
  *which = ended - WAIT_OBJECT_0;
  DWORD code = 0;
  if (!GetExitCodeProcess(handles[*which], &code)) return Failed();
  *exitCode = static_cast<int>(code);
  return IoOk();
}

// Belongs after the child's end: reading earlier would give partial output and move the file
// position the child writes at.
IoStatus CollectChild(Child* child, std::string* output, std::string* errors) {
  IoStatus status = ReadWhole(AsHandle(child->output), output);
  const IoStatus second = ReadWhole(AsHandle(child->errors), errors);
  // Both files are read whatever happens, the first failure is the one reported, and the handles
  // are closed in either case.
  if (status.ok()) status = second;
  CloseHandle(AsHandle(child->output));
  CloseHandle(AsHandle(child->errors));
  CloseHandle(AsHandle(child->process));
  *child = Child{};
  return status;
}

}  // namespace platform
