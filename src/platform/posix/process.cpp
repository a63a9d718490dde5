// The command line's system calls on POSIX: the arguments, the program's path, getcwd and
// chdir. Its children are started in children.cpp.
#include "process.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "posix_status.h"

namespace platform {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  // A null entry becomes an empty argument, since a std::string cannot be built from null; later
  // arguments keep their positions.
  for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
  return arguments;
}

std::vector<std::string> ExpandWildcards(const std::string& argument) { return {argument}; }

std::string ProgramPath(const std::string& argv0) {
  char buffer[4096];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return argv0;
  // readlink writes no terminating null, so the returned length alone marks the end.
  return std::string(buffer, static_cast<std::size_t>(length));
}

void PrepareConsole() {}
void WaitForKeyIfConsoleIsOurs() {}

std::optional<std::string> CurrentFolder() {
  std::string buffer(4096, '\0');
  for (;;) {
    if (getcwd(buffer.data(), buffer.size()) != nullptr) {
      buffer.resize(std::strlen(buffer.c_str()));
      return buffer;
    }
    // ERANGE means the buffer was too small. It doubles from 4096 bytes, and the last size tried
    // is 2 MiB; any other error ends the search at once.
    if (errno != ERANGE || buffer.size() > (1u << 20)) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

IoStatus ChangeFolder(const std::string& folder) {
  return chdir(folder.c_str()) == 0 ? IoOk() : posix::StatusOf(errno);
}

std::optional<uint64_t> FreeSpace(const std::string& folder) {
  struct statvfs disk;
  // statvfs fails on an empty path, so "" is asked as the current folder.
  if (statvfs(folder.empty() ? "." : folder.c_str(), &disk) != 0) return std::nullopt;
  // Widened before multiplying: 1048576 blocks of 4096 bytes are 4 GiB, which 32 bits would wrap
  // to 0.
  return static_cast<uint64_t>(disk.f_bavail) * static_cast<uint64_t>(disk.f_frsize);
}

}  // namespace platform
