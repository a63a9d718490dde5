// The child processes of the command line on POSIX: posix_spawn with its output sent to unlinked
// files, waitpid, and the PATH searched for a program.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "posix_status.h"
#include "process.h"

// Runs child programs with their output going to unlinked temporary files instead of pipes, so a
// child never blocks on a full pipe while the parent only waits. SpawnCaptured fills a Child with
// the process id and two descriptors, WaitForAnyChild tells which one ended, and CollectChild then
// reads both files and closes them. Collecting earlier would give only what the child had written
// so far. FindProgram stands apart and looks up a bare name in PATH.
extern char** environ;

namespace platform {
namespace {

// A file with no name, in the system's temporary folder: created and unlinked at once.
int AnonymousFile() {
  const char* folder = std::getenv("TMPDIR");
  std::string pattern = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") +
                        "/kestrune-worker-XXXXXX";
  const int fd = mkstemp(pattern.data());
  if (fd >= 0) {
    // The open descriptor alone keeps the file alive from here, so its space is freed at the last
    // close, even if the program is killed.
    unlink(pattern.c_str());
    (void)fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  return fd;
}

IoStatus ReadWhole(int fd, std::string* out) {
  out->clear();
  // The child wrote through a duplicate that shares this descriptor's position, which therefore
  // stands past its output; without the rewind nothing would be read.
  if (lseek(fd, 0, SEEK_SET) != 0) return posix::StatusOf(errno);
  char buffer[8192];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return posix::StatusOf(errno);
    if (got == 0) return IoOk();
    out->append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace

// A file with no name holding the bytes, read from its start; -1 with errno set when it cannot
// be made.
int AnonymousFileHolding(const std::string& bytes) {
  const int fd = AnonymousFile();
  if (fd < 0) return -1;
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      // close may overwrite errno, which the caller reads for the reason.
      const int error = errno;
      close(fd);
      errno = error;
      return -1;
    }
    done += static_cast<std::size_t>(wrote);
  }
  // The child inherits this position, and would otherwise meet the end of the file at once.
  if (lseek(fd, 0, SEEK_SET) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

IoStatus SpawnCaptured(const std::vector<std::string>& arguments, const std::string& folder,
                       Child* child, const std::string* standardInput) {
  *child = Child{};
  const int output = AnonymousFile();
  // Each file is made only if the one before it was, so errno below still belongs to the first
  // failure.
  const int errors = output < 0 ? -1 : AnonymousFile();
  const int input = errors < 0 || standardInput == nullptr ? -1 : AnonymousFileHolding(*standardInput);
  if (output < 0 || errors < 0 || (standardInput != nullptr && input < 0)) {
    const int error = errno;
    if (output >= 0) close(output);
    if (errors >= 0) close(errors);
    return posix::StatusOf(error);
  }
  // The pointers lead into the strings of arguments, which must hold at least the program: argv[0]
  // is used as its path, with no search of PATH.
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errors, STDERR_FILENO);
  if (input >= 0)
    posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t pid = 0;
  const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (input >= 0) close(input);
  // posix_spawn returns its error number instead of setting errno.
  if (error != 0) {
    close(output);
    close(errors);
    return posix::StatusOf(error);
  }
  child->process = pid;
  child->output = output;
  child->errors = errors;
  return IoOk();
}

IoStatus WaitForAnyChild(const std::vector<Child>& running, std::size_t* which, int* exitCode) {
  for (;;) {
    int status = 0;
    // This takes the exit of whichever child ends first; one that is not in running is passed over
    // and the wait goes on. With no children left, waitpid fails and its error is returned.
    const pid_t ended = waitpid(-1, &status, 0);
    if (ended < 0 && errno == EINTR) continue;
    if (ended < 0) return posix::StatusOf(errno);
    for (std::size_t i = 0; i < running.size(); ++i) {
      // An exit with 3 gives 3; a death by signal 9 gives 137, as shells report it.
      if (running[i].process != ended) continue;
      *which = i;
      *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return IoOk();
    }
  }
}

std::optional<std::string> FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr || name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  const std::string folders = path;
  // For "/usr/bin:/bin" (13 characters) start goes 0, 9, 14, and 14 ends the loop.
  for (std::size_t start = 0; start <= folders.size();) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string folder = folders.substr(start, end - start);
    start = end + 1;
    // Skipping empty and relative entries keeps the result absolute, so it still holds when the
    // child starts in another folder.
    if (folder.empty() || folder[0] != '/') continue;
    const std::string candidate = folder + "/" + name;
    struct stat info;
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::nullopt;
}

IoStatus CollectChild(Child* child, std::string* output, std::string* errors) {
  IoStatus status = ReadWhole(static_cast<int>(child->output), output);
  const IoStatus second = ReadWhole(static_cast<int>(child->errors), errors);
  // Both files are read even if the first fails, and the first failure is the one reported.
  if (status.ok()) status = second;
  close(static_cast<int>(child->output));
  close(static_cast<int>(child->errors));
  *child = Child{};
  return status;
}

}  // namespace platform
