/*
 * Tests the helpers that build temporary paths, complete drive and directory names, number
 * extensions, read file stamps and open or create files. Names go to the helpers in Windows form,
 * while results on disk are checked through native paths, so the POSIX emulation of drive C: is
 * exercised as well. The fixture gives each of its tests a private current directory, a counter
 * set to zero and temp variables that are restored afterwards. Free space is supplied by a
 * replaced platform layer, so the space check does not depend on the real disk. Helpers that end
 * the process run in a death-test child whose standard output is captured in a file and compared
 * with the expected text.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <sys/utime.h>
#include <windows.h>
#else
#include <unistd.h>
#include <utime.h>
#endif

#include "layer.h"
#include "util.h"

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Environment, descriptors and files

std::optional<std::string> GetEnv(const char* name) {
  const char* value = std::getenv(name);
  // The value is copied at once because a later change to the environment may invalidate the
  // pointer from getenv. A variable set to an empty string stays distinct from an unset one.
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// Sets a variable, or removes it for nothing.
void SetEnv(const char* name, const std::optional<std::string>& value) {
#ifdef _WIN32
  // Setting a variable to an empty string and unsetting it thus come to the same here, while the
  // POSIX branch keeps an empty variable set.
  _putenv_s(name, value ? value->c_str() : "");  // the empty value removes it
#else
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
#endif
}

#ifdef _WIN32
int CloseFd(int fd) { return _close(fd); }
int ReadFd(int fd, char* buffer, unsigned size) { return _read(fd, buffer, size); }
int WriteFd(int fd, const char* data, unsigned size) { return _write(fd, data, size); }
long SeekFd(int fd, long offset) { return _lseek(fd, offset, SEEK_SET); }
#else
int CloseFd(int fd) { return close(fd); }
// The cast from ssize_t keeps -1 for errors and loses nothing at the small sizes these tests
// request.
int ReadFd(int fd, char* buffer, unsigned size) { return static_cast<int>(read(fd, buffer, size)); }
int WriteFd(int fd, const char* data, unsigned size) {
  return static_cast<int>(write(fd, data, size));
}
long SeekFd(int fd, long offset) { return static_cast<long>(lseek(fd, offset, SEEK_SET)); }
#endif

// Owns one descriptor and closes it at the end of its scope. Copying is deleted because two owners
// would close the same number twice. The tests use short blocks around it so that the file is
// closed before it is read back or created again.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    // A negative value is a failed open and has nothing to close.
    if (fd_ >= 0) CloseFd(fd_);
  }
  int get() const { return fd_; }
  std::string ReadFromStart() const {
    // Reading starts at offset 0 wherever the last write ended, and leaves the position at the end
    // of the file. A write that follows therefore appends: after reading "abc", writing a newline
    // gives "abc" plus the newline.
    SeekFd(fd_, 0);
    std::string text;
    char buffer[64];
    // End of file gives 0 and an error gives -1; both end the loop, and the text read so far is
    // returned.
    int got;
    while ((got = ReadFd(fd_, buffer, sizeof buffer)) > 0) text.append(buffer, got);
    return text;
  }

 private:
  int fd_;
};

// unique_ptr calls the deleter for non-null pointers only, so a null stream does not reach fclose.
// Closing also flushes, which is why tests reset the stream before reading the file from disk.
struct StreamCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using Stream = std::unique_ptr<FILE, StreamCloser>;

void WriteWhole(const fs::path& file, const std::string& text) {
  // The temporary stream is destroyed at the end of this statement, so the contents are written
  // and the file is closed on return. An existing file is replaced, and binary mode keeps newlines
  // as given.
  std::ofstream(file, std::ios::binary) << text;
}

// A file that cannot be opened gives an empty string, the same as an empty file, so tests that
// care about the difference check existence separately.
std::string ReadWhole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A native path as the library's callers name it: on POSIX drive C: with backslashes.
std::string WindowsForm(const fs::path& native) {
#ifdef _WIN32
  return native.string();
#else
  // For example, "/tmp/x" becomes "C:\tmp\x".
  std::string name = "C:" + native.string();
  for (char& c : name) {
    if (c == '/') c = '\\';
  }
  return name;
#endif
}

// Changes ASCII letters only, independent of the locale; digits, separators and other bytes pass
// through.
std::string UpperCased(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// A drive letter whose current directory cannot be read: one that does not exist.
char MissingDriveLetter() {
#ifdef _WIN32
  // Bit 0 of the mask stands for A and bit 25 for Z. The search runs down from Z, and a null
  // character tells the caller that all letters are taken.
  const DWORD drives = GetLogicalDrives();
  for (int d = 25; d >= 0; --d) {
    if ((drives & (1u << d)) == 0) return static_cast<char>('A' + d);
  }
  return '\0';
#else
  return 'Q';  // the emulation has drive C: only
#endif
}

// Sets a file's last write time from a local date and time.
void SetLocalWriteTime(const fs::path& file, int year, int month, int day, int hour, int minute,
                       int second) {
  std::tm local{};
  // The tm structure counts years from 1900 and months from 0, so September 2000 is stored as 100
  // and 8.
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  // A negative flag lets mktime work out whether daylight saving time applies on that date; a
  // fixed 0 or 1 could shift the stamp by an hour.
  local.tm_isdst = -1;
  const std::time_t when = std::mktime(&local);
  // A failed ASSERT returns from this helper only; the calling test goes on with the failure
  // recorded.
  ASSERT_NE(when, static_cast<std::time_t>(-1));
#ifdef _WIN32
  _utimbuf times{when, when};
  ASSERT_EQ(_utime(file.string().c_str(), &times), 0);
#else
  utimbuf times{when, when};
  ASSERT_EQ(utime(file.c_str(), &times), 0);
#endif
}

// Packs the date into the high 16 bits and the time into the low 16, with seconds in steps of two.
// 2000-09-15 12:30:10 gives 20<<9 | 9<<5 | 15 = 10543 for the date and 12<<11 | 30<<5 | 5 = 25541
// for the time. Years from 1980 to 2043 fit a positive int; 2044 would reach the sign bit.
constexpr int DosStamp(int year, int month, int day, int hour, int minute, int second) {
  return (((year - 1980) << 9 | month << 5 | day) << 16) | (hour << 11 | minute << 5 | second / 2);
}

bool RunningUnderWine() {
#ifdef _WIN32
  // Wine exports wine_get_version from its ntdll and Windows does not, so the presence of the
  // symbol tells them apart.
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

// ---------------------------------------------------------------------------------------------
// Free space as a drive reports it, played by a replacement of the system calls.

struct FreeSpaceReport {
  // The state is static because the layer holds a plain function pointer, which cannot carry an
  // object along. FreeSpaceOf sets it before each use.
  static inline uint32_t freeClusters = 0;
  static inline std::string lastRoot;

  // Output pointers may be null and are then skipped. A cluster is 8 * 512 = 4096 bytes, so 1000
  // free clusters report 4,096,000 free bytes. The root asked for is recorded so that a test can
  // check which drive was queried.
  static int Query(const char* root, uint32_t* sectorsPerCluster, uint32_t* bytesPerSector,
                   uint32_t* free, uint32_t* total) {
    lastRoot = root ? root : "(current drive)";
    if (sectorsPerCluster) *sectorsPerCluster = 8;
    if (bytesPerSector) *bytesPerSector = 512;
    if (free) *free = freeClusters;
    if (total) *total = 100000;
    return 1;
  }
};

// Installs a layer that differs from the native one only in its free space query, for as long as
// the object lives. The installed pointer refers to the member layer_, so the object must not be
// copied or moved, and the destructor puts the previous layer back before that member is
// destroyed.
class FreeSpaceOf {
 public:
  explicit FreeSpaceOf(uint32_t freeClusters) : layer_(platform::NativeLayer()) {
    FreeSpaceReport::freeClusters = freeClusters;
    FreeSpaceReport::lastRoot.clear();
    // The layer is completed before it is installed, so code that looks it up cannot find the
    // native query in it.
    layer_.getDiskFreeSpace = &FreeSpaceReport::Query;
    previous_ = platform::ReplaceLayerForTesting(&layer_);
  }
  FreeSpaceOf(const FreeSpaceOf&) = delete;
  FreeSpaceOf& operator=(const FreeSpaceOf&) = delete;
  ~FreeSpaceOf() { platform::ReplaceLayerForTesting(previous_); }

 private:
  platform::Layer layer_;
  const platform::Layer* previous_ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Every test runs in its own directory, which is also the current directory, with TEMP and TMP
// put back afterwards. A death-test child on Windows runs the test again from its start, so the
// directory must have the same name there: the process-wide scratch directory is passed to the
// child through the environment.

constexpr const char* ScratchVariable = "KESTRUNE_TEMPFILES_SCRATCH";

class TempFilesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A process that finds the variable set is a child sharing its parent's directory. It leaves
    // ownsScratch_ false, so its own teardown would not delete files the parent still needs.
    if (const auto inherited = GetEnv(ScratchVariable)) {
      scratch_ = *inherited;
      return;
    }
    std::random_device seed;
    std::mt19937 random(seed());
    const fs::path base = fs::temp_directory_path();
    // create_directory returns false when the name already exists, so another number is drawn
    // until this process has made the directory itself. Other failures throw.
    do {
      scratch_ = base / ("kestrune-tempfiles-" + std::to_string(random() % 1000000000));
    } while (!fs::create_directory(scratch_));
#ifndef _WIN32
    scratch_ = fs::canonical(scratch_);  // as getcwd names it
#endif
    ownsScratch_ = true;
    SetEnv(ScratchVariable, scratch_.string());
  }

  static void TearDownTestSuite() {
    if (!ownsScratch_) return;
    std::error_code ignored;
    // The error_code overload keeps a file that cannot be deleted from turning cleanup into an
    // exception.
    fs::remove_all(scratch_, ignored);
    SetEnv(ScratchVariable, std::nullopt);
    ownsScratch_ = false;
  }

  void SetUp() override {
    savedTemp_ = GetEnv("TEMP");
    savedTmp_ = GetEnv("TMP");
    savedTmpDir_ = GetEnv("TMPDIR");
    // An inherited TMPDIR would otherwise supply a directory to the POSIX tests that leave TEMP
    // and TMP unset.
    SetEnv("TMPDIR", std::nullopt);
    savedDirectory_ = fs::current_path();
    dir_ = scratch_ / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // An existing directory is accepted, as happens when a death-test child on Windows repeats
    // this setup under the same test name.
    fs::create_directories(dir_);
    fs::current_path(dir_);
    here_ = WindowsForm(dir_);
    // The counter is global and keeps its value between tests; from 0 the first unique extension
    // is 001.
    UniqueExtensionCounter = 0;
  }

  void TearDown() override {
    // The current directory is left first, because Windows refuses to remove a directory that a
    // process is in.
    fs::current_path(savedDirectory_);
    SetEnv("TEMP", savedTemp_);
    SetEnv("TMP", savedTmp_);
    SetEnv("TMPDIR", savedTmpDir_);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  static void SetTempVariables(std::optional<std::string> temp, std::optional<std::string> tmp) {
    SetEnv("TEMP", temp);
    SetEnv("TMP", tmp);
  }

  // Runs action in a death-test child whose standard output goes to a file, expects the child
  // to end with exit code 1, and returns what it printed.
  std::string PrintedBeforeExit(const std::function<void()>& action) {
    const fs::path capture = dir_ / "stdout.txt";
    // The name is taken from the absolute dir_, so the child opens the right file even if the
    // action changes the current directory.
    const std::string captureName = capture.string();
    std::error_code ignored;
    // Output from an earlier call in the same test is removed, so a child that fails to start
    // cannot pass with old text.
    fs::remove(capture, ignored);
    // The child points stdout at the capture file before the action runs, and a normal exit
    // flushes it there. An action that returns, or the abort after a failed freopen, does not meet
    // the expected exit code. The empty pattern accepts any error output.
    EXPECT_EXIT(
        {
          if (std::freopen(captureName.c_str(), "wb", stdout) == nullptr) std::abort();
          action();
        },
        ::testing::ExitedWithCode(1), "");
    return ReadWhole(capture);
  }

  static inline fs::path scratch_;
  static inline bool ownsScratch_ = false;
  fs::path dir_;      // this test's directory, the current directory
  std::string here_;  // the same in Windows form
  std::optional<std::string> savedTemp_, savedTmp_, savedTmpDir_;
  fs::path savedDirectory_;
};

// ---------------------------------------------------------------------------------------------
// MakeTempPath

TEST_F(TempFilesTest, MakeTempPathUsesTempThenTmp) {
  struct Case {
    std::optional<std::string> temp, tmp;
    const char* ext;
    const char* path;
  };
  // The expected path is in upper case and the extension is cut to three characters, so "longer"
  // gives LON. A value whose last part already has a dot gets that extension replaced instead of a
  // new component: "C:\A.B" gives "C:\A.TMP", while "C:\T" gives "C:\T\.DAT".
  const Case cases[] = {
      {"C:\\WINDOWS\\TEMP", std::nullopt, "tmp", "C:\\WINDOWS\\TEMP\\.TMP"},
      {"c:\\temp\\", std::nullopt, "tmp", "C:\\TEMP\\.TMP"},
      {std::nullopt, "D:\\T", "tmp", "D:\\T\\.TMP"},
      {"C:\\WINDOWS\\TEMP", "D:\\T", "tmp", "C:\\WINDOWS\\TEMP\\.TMP"},
      {"", "D:\\T", "tmp", "D:\\T\\.TMP"},  // an empty TEMP counts as not set
      {"C:\\A.B", std::nullopt, "tmp", "C:\\A.TMP"},
      {"C:\\T", std::nullopt, "Dat", "C:\\T\\.DAT"},
      {"C:\\T", std::nullopt, "", "C:\\T\\."},
      {"C:\\T", std::nullopt, "longer", "C:\\T\\.LON"},
  };
  for (const auto& c : cases) {
    SetTempVariables(c.temp, c.tmp);
    char path[256] = "untouched";
    // The return value must be the caller's own buffer, which lets calls be nested in other
    // expressions.
    EXPECT_EQ(MakeTempPath(path, c.ext), path);
    EXPECT_STREQ(path, c.path) << "TEMP " << c.temp.value_or("(unset)") << ", TMP "
                               << c.tmp.value_or("(unset)") << ", ext " << c.ext;
  }
}

TEST_F(TempFilesTest, MakeTempPathWithoutVariablesNamesTheExtensionInTheCurrentDirectory) {
  // Unset and empty variables must lead to the same result, a name completed from the current
  // directory.
  for (const auto& unset : {std::optional<std::string>(), std::optional<std::string>("")}) {
    SetTempVariables(unset, unset);
    char path[256];
    EXPECT_STREQ(MakeTempPath(path, "tmp"), UpperCased(here_ + "\\tmp").c_str());
  }
  // The first three characters are the drive, colon and backslash. The root already ends in a
  // separator, so the result must be "C:\TMP" without a second one.
  const std::string root = here_.substr(0, 3);
  fs::current_path(fs::path(dir_).root_path());
  char path[256];
  EXPECT_STREQ(MakeTempPath(path, "tmp"), UpperCased(root + "tmp").c_str());
}

TEST_F(TempFilesTest, MakeTempPathCutsALongTempValueToFitThePathBuffer) {
  SetTempVariables("C:\\" + std::string(300, 't'), std::nullopt);
  std::vector<char> path(256);  // exactly one path buffer, so a write past it is caught
  MakeTempPath(path.data(), "tmp");
  // The prefix of 3 characters, 247 letters and the 5 of "\.TMP" make 255, which leaves the last
  // byte of the buffer for the terminator. The value is shortened rather than the extension.
  EXPECT_EQ(std::string(path.data()), "C:\\" + std::string(247, 'T') + "\\.TMP");
}

// ---------------------------------------------------------------------------------------------
// MakeFullPath

TEST_F(TempFilesTest, MakeFullPathCompletesDriveAndDirectory) {
  const std::string drive = here_.substr(0, 2);
  // The subtraction relies on an upper-case drive letter in here_. The case built from it checks
  // that the caller's spelling of the drive is kept while the directory comes from the current
  // one.
  const std::string lowerDrive = std::string(1, static_cast<char>(drive[0] - 'A' + 'a')) + ":";
  const std::string missing = std::string(1, MissingDriveLetter()) + ":";
  ASSERT_NE(missing[0], '\0') << "every drive letter is in use";
  struct Case {
    std::string name, full;
  };
  // Results are joined but not normalised: "." and ".." stay in place and gain a trailing
  // backslash when they end the name. A drive without a readable directory is completed from its
  // root, so "Q:clip.mov" becomes "Q:\clip.mov".
  const Case cases[] = {
      {"clip.mov", here_ + "\\clip.mov"},
      {"sub\\clip.mov", here_ + "\\sub\\clip.mov"},
      {"\\clip.mov", drive + "\\clip.mov"},
      {"..\\clip.mov", here_ + "\\..\\clip.mov"},
      {"..", here_ + "\\..\\"},
      {".", here_ + "\\.\\"},
      {"sub\\..", here_ + "\\sub\\..\\"},
      {"sub/clip.mov", here_ + "\\sub/clip.mov"},
      {"/clip.mov", here_ + "\\/clip.mov"},  // a forward slash first is relative
      {"Clip.MOV", here_ + "\\Clip.MOV"},
      {"clip", here_ + "\\clip"},
      {"a.b.c", here_ + "\\a.b.c"},
      {".tmp", here_ + "\\.tmp"},
      {"D:\\a\\b.c", "D:\\a\\b.c"},
      {drive, here_ + "\\"},
      {drive + "clip.mov", here_ + "\\clip.mov"},
      {lowerDrive + "clip.mov", lowerDrive + here_.substr(2) + "\\clip.mov"},
      {missing + "clip.mov", missing + "\\clip.mov"},
      {missing + "sub\\clip.mov", missing + "\\sub\\clip.mov"},
  };
  for (const auto& c : cases) {
    char out[256] = "untouched";
    MakeFullPath(out, c.name.c_str());
    EXPECT_EQ(std::string(out), c.full) << c.name;
  }
}

TEST_F(TempFilesTest, MakeFullPathAtTheRootAddsNoDirectory) {
  // At the root the current directory is only the separator, so the name must follow "C:\"
  // directly.
  const std::string root = here_.substr(0, 3);
  fs::current_path(fs::path(dir_).root_path());
  char out[256];
  MakeFullPath(out, "clip.mov");
  EXPECT_EQ(std::string(out), root + "clip.mov");
  MakeFullPath(out, "sub\\..");
  EXPECT_EQ(std::string(out), root + "sub\\..\\");
}

TEST_F(TempFilesTest, MakeFullPathCutsALongRelativeDirectoryAndResult) {
  const std::string relative(200, 'd');
  std::vector<char> out(256);  // exactly one path buffer, so a write past it is caught
  // After the directory cut the result has the length of here_ plus 1 + 149 + 9 characters. The
  // limit of 255 therefore matters only when here_ is longer than 96, and substr in the
  // expectation covers both situations.
  MakeFullPath(out.data(), (relative + "\\clip.mov").c_str());
  // The relative part keeps its first 149 characters; the whole is cut to 255.
  EXPECT_EQ(std::string(out.data()),
            (here_ + "\\" + relative.substr(0, 149) + "\\clip.mov").substr(0, 255));
}

TEST_F(TempFilesTest, MakeFullPathUsesTheNamedDrivesOwnCurrentDirectory) {
#ifdef _WIN32
  // Windows remembers a current directory for each drive in the variable "=X:".
  const char current = here_[0];
  // Takes the first fixed drive other than the current one; bit 0 of the mask is A, hence the
  // shift by the letter's distance from A.
  char other = '\0';
  const DWORD drives = GetLogicalDrives();
  for (char letter = 'C'; letter <= 'Z' && other == '\0'; ++letter) {
    const char root[] = {letter, ':', '\\', '\0'};
    if (letter != current && (drives & (1u << (letter - 'A'))) != 0 &&
        GetDriveTypeA(root) == DRIVE_FIXED) {
      other = letter;
    }
  }
  if (other == '\0') GTEST_SKIP() << "no second fixed drive to hold a current directory";
  // A directory that exists there: Wine takes the remembered directory only then.
  std::string remembered;
  WIN32_FIND_DATAA entry;
  // Lists the root of that drive and stops at the first directory whose name does not begin with a
  // dot, which also passes over "." and "..".
  const HANDLE search = FindFirstFileA((std::string(1, other) + ":\\*").c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && entry.cFileName[0] != '.') {
        remembered = std::string(1, other) + ":\\" + entry.cFileName;
      }
    } while (remembered.empty() && FindNextFileA(search, &entry));
    FindClose(search);
  }
  if (remembered.empty()) GTEST_SKIP() << "drive " << other << ": holds no directory";

  const char variable[] = {'=', other, ':', '\0'};
  char saved[MAX_PATH] = "";
  // A missing variable gives length 0, which decides whether the old value is written back or the
  // variable is removed.
  const bool hadValue = GetEnvironmentVariableA(variable, saved, sizeof saved) > 0;
  SetEnvironmentVariableA(variable, remembered.c_str());
  char out[256];
  MakeFullPath(out, (std::string(1, other) + ":clip.mov").c_str());
  // The variable is restored before the check because it belongs to the whole process, and
  // TearDown puts back only TEMP, TMP and TMPDIR.
  SetEnvironmentVariableA(variable, hadValue ? saved : nullptr);
  EXPECT_EQ(std::string(out), remembered + "\\clip.mov");
#else
  GTEST_SKIP() << "the POSIX emulation has one drive, C:, whose directory is the current one";
#endif
}

// ---------------------------------------------------------------------------------------------
// Extensions

TEST_F(TempFilesTest, SetNumberedExtensionWritesThreeBase32Digits) {
  struct Case {
    int number;
    const char* name;
  };
  // The digits run from 0 to 9 and then a to v, and only the low 15 bits count. 1000 is 0*1024 +
  // 31*32 + 8, hence "0v8"; 32768 starts again at 000; -1 has all low bits set and gives "vvv".
  const Case cases[] = {
      {0, "clip.000"},     {1, "clip.001"},     {10, "clip.00a"},    {31, "clip.00v"},
      {32, "clip.010"},    {1000, "clip.0v8"},  {32767, "clip.vvv"}, {32768, "clip.000"},
      {32769, "clip.001"}, {-1, "clip.vvv"},    {INT_MIN, "clip.000"},
  };
  // A value other than the initial 0 shows that numbering by hand leaves the global counter alone,
  // which the last check confirms.
  UniqueExtensionCounter = 7;
  for (const auto& c : cases) {
    char name[256] = "clip.mov";
    EXPECT_EQ(SetNumberedExtension(name, c.number), name);
    EXPECT_STREQ(name, c.name) << c.number;
  }
  // The dot belongs to the directory, so the extension must be added to "clip" and not replace
  // ".d\clip".
  char bare[256] = "sub.d\\clip";
  EXPECT_STREQ(SetNumberedExtension(bare, 1), "sub.d\\clip.001");
  EXPECT_EQ(UniqueExtensionCounter, 7);
}

TEST_F(TempFilesTest, SetUniqueExtensionCountsOnFromOne) {
  char name[256] = "clip.mov";
  // The counter is raised before it is used, so 0 leads to 001 and afterwards holds the last
  // number tried.
  EXPECT_EQ(SetUniqueExtension(name), name);
  EXPECT_STREQ(name, "clip.001");
  EXPECT_STREQ(SetUniqueExtension(name), "clip.002");
  EXPECT_EQ(UniqueExtensionCounter, 2);
  // Names handed out are not remembered: only files on disk make a name taken.
  std::strcpy(name, "other.mov");
  EXPECT_STREQ(SetUniqueExtension(name), "other.003");
}

TEST_F(TempFilesTest, SetUniqueExtensionSkipsOrdinaryFilesOnly) {
  WriteWhole(dir_ / "clip.001", "taken");
  WriteWhole(dir_ / "clip.002", "taken");
  // A directory of that name does not make it taken, so the search stops at 003 after passing the
  // two files.
  fs::create_directory(dir_ / "clip.003");
  char name[256];
  std::strcpy(name, (here_ + "\\clip.mov").c_str());
  EXPECT_STREQ(SetUniqueExtension(name), (here_ + "\\clip.003").c_str());
  EXPECT_EQ(UniqueExtensionCounter, 3);
  // Relative names and names in another case find the same files.
  UniqueExtensionCounter = 0;
  // The existing files are in lower case; the search must still find them, while the result keeps
  // the caller's spelling.
  std::strcpy(name, "CLIP.MOV");
  EXPECT_STREQ(SetUniqueExtension(name), "CLIP.003");
}

TEST_F(TempFilesTest, SetUniqueExtensionTakesAHiddenFilesName) {
#ifdef _WIN32
  const fs::path hidden = dir_ / "clip.001";
  WriteWhole(hidden, "hidden");
  ASSERT_TRUE(SetFileAttributesA(hidden.string().c_str(), FILE_ATTRIBUTE_HIDDEN));
  // The attribute is read back because a file system may accept the call and drop the flag, and
  // the test would then look at an ordinary file.
  if ((GetFileAttributesA(hidden.string().c_str()) & FILE_ATTRIBUTE_HIDDEN) == 0) {
    GTEST_SKIP() << "this file system keeps no hidden attribute";
  }
  char name[256] = "clip.mov";
  EXPECT_STREQ(SetUniqueExtension(name), "clip.001");
#else
  GTEST_SKIP() << "on POSIX only names that begin with '.' are hidden, and clip.001 cannot be one";
#endif
}

TEST_F(TempFilesTest, SetUniqueExtensionWrapsAfterVvv) {
  // The counter is not reduced to the range of the names: after 32767 it goes on to 32768, whose
  // low 15 bits give 000. INT32_MAX steps to INT32_MIN, whose low 15 bits are also zero.
  const struct {
    int32_t counterBefore;
    const char* name;
    int32_t counterAfter;
  } cases[] = {
      {32766, "clip.vvv", 32767},
      {32767, "clip.000", 32768},
      {32768, "clip.001", 32769},
      {INT32_MAX, "clip.000", INT32_MIN},  // wraps around instead of overflowing
  };
  for (const auto& c : cases) {
    UniqueExtensionCounter = c.counterBefore;
    char name[256] = "clip.mov";
    EXPECT_STREQ(SetUniqueExtension(name), c.name) << c.counterBefore;
    EXPECT_EQ(UniqueExtensionCounter, c.counterAfter) << c.counterBefore;
  }
}

// A directory shared by the tests of a full round, holding full.000 to full.vvv but for
// full.005, which each test puts there or takes away. Made once: it takes a while.
fs::path FullDirectory(const fs::path& scratch) {
  const fs::path dir = scratch / "full-round";
  // The marker is written last, so a directory left half filled has none and is filled again. It
  // lies in the shared scratch directory, which the TearDown of a single test does not remove.
  const fs::path done = dir / "all-taken";
  if (fs::exists(done)) return dir;
  fs::create_directories(dir);
  // Three digits of base 32 give 32 * 32 * 32 = 32768 names.
  for (int32_t n = 0; n < 32768; ++n) {
    char name[16] = "full.mov";
    SetNumberedExtension(name, n);
    if (n != 5) std::ofstream(dir / name).put('x');
  }
  std::ofstream(done).put('x');
  return dir;
}

TEST_F(TempFilesTest, SetUniqueExtensionSearchesOneFullRound) {
  if (RunningUnderWine()) {
    GTEST_SKIP() << "creating 32768 files in one directory takes about six minutes under Wine";
  }
  const fs::path full = FullDirectory(scratch_);
  std::error_code ignored;
  // The test for a completely taken round may have run earlier and left this file behind.
  fs::remove(full / "full.005", ignored);
  // Started at 5, the only free name is the last of the round.
  UniqueExtensionCounter = 5;
  char name[256];
  std::strcpy(name, WindowsForm(full / "full.mov").c_str());
  EXPECT_STREQ(SetUniqueExtension(name), WindowsForm(full / "full.005").c_str());
  // The search tries 6 first and reaches 5 + 32768 = 32773 after a whole round; its remainder by
  // 32768 is 5, the only free name.
  EXPECT_EQ(UniqueExtensionCounter, 5 + 32768);
}

TEST_F(TempFilesTest, SetUniqueExtensionEndsTheRunWhenEveryNameIsTaken) {
  if (RunningUnderWine()) {
    GTEST_SKIP() << "creating 32768 files in one directory takes about six minutes under Wine";
  }
  const fs::path full = FullDirectory(scratch_);
  WriteWhole(full / "full.005", "taken");
  const std::string given = WindowsForm(full / "full.mov");
  const std::string printed = PrintedBeforeExit([&] {
    char name[256];
    std::strcpy(name, given.c_str());
    SetUniqueExtension(name);
  });
  // The printed name still has the extension "mov" that the caller gave, not the last number
  // tried.
  EXPECT_EQ(printed, given);
}

// ---------------------------------------------------------------------------------------------
// GetFileDateTime, RemoveFile, MakeDiskName

TEST_F(TempFilesTest, GetFileDateTimeGivesTheMsDosStampOfTheFirstOrdinaryFile) {
  WriteWhole(dir_ / "clip.dat", "x");
  SetLocalWriteTime(dir_ / "clip.dat", 2000, 9, 15, 12, 30, 10);
  WriteWhole(dir_ / "odd.day", "x");
  // The odd second is deliberate: the stamp keeps 59 / 2 = 29 steps, so the expectation below uses
  // 58.
  SetLocalWriteTime(dir_ / "odd.day", 2021, 2, 28, 23, 59, 59);
  WriteWhole(dir_ / "old.bin", "x");
  SetLocalWriteTime(dir_ / "old.bin", 1975, 6, 1, 8, 0, 0);
  fs::create_directory(dir_ / "a.dat");  // a directory is listed first, but is no file
  // Each pattern matches one ordinary file: the order of a listing is the file system's.

  constexpr int clip = DosStamp(2000, 9, 15, 12, 30, 10);
  // Checks the helper against fields written out by hand, so a mistake in DosStamp cannot agree
  // with itself.
  static_assert(clip == ((20 << 9 | 9 << 5 | 15) << 16 | (12 << 11 | 30 << 5 | 5)));
  struct Case {
    std::string name;
    int stamp;
  };
  // A result of 0 stands for no ordinary file: a directory, a missing name, a missing directory or
  // an empty string. The pattern "*.dat" also matches the directory a.dat and must pass over it to
  // reach clip.dat.
  const Case cases[] = {
      {"clip.dat", clip},
      {here_ + "\\clip.dat", clip},
      {"CLIP.DAT", clip},
      {"odd.day", DosStamp(2021, 2, 28, 23, 59, 58)},
      {"*.dat", clip},
      {"c?ip.*", clip},
      {"old.bin", DosStamp(1980, 1, 1, 0, 0, 0)},  // before 1980: the earliest stamp
      {"a.dat", 0},
      {"missing.dat", 0},
      {"*.none", 0},
      {"nowhere\\clip.dat", 0},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(GetFileDateTime(c.name.c_str()), c.stamp) << c.name;
}

TEST_F(TempFilesTest, GetFileDateTimeSkipsHiddenFiles) {
#ifdef _WIN32
  const std::string hidden = "b.dat";
#else
  const std::string hidden = ".b.dat";  // POSIX names hidden files with a leading '.'
#endif
  WriteWhole(dir_ / hidden, "x");
#ifdef _WIN32
  const std::string native = (dir_ / hidden).string();
  SetFileAttributesA(native.c_str(), FILE_ATTRIBUTE_HIDDEN);
  if ((GetFileAttributesA(native.c_str()) & FILE_ATTRIBUTE_HIDDEN) == 0) {
    GTEST_SKIP() << "this file system keeps no hidden attribute";
  }
#endif
  // Hidden files are passed over both by a pattern and by their exact name.
  EXPECT_EQ(GetFileDateTime("*.dat"), 0);
  EXPECT_EQ(GetFileDateTime(hidden.c_str()), 0);
  WriteWhole(dir_ / "c.dat", "x");
  SetLocalWriteTime(dir_ / "c.dat", 2010, 1, 2, 3, 4, 6);
  // With a visible file added, the same pattern must go past the hidden one instead of giving up
  // at it.
  EXPECT_EQ(GetFileDateTime("*.dat"), DosStamp(2010, 1, 2, 3, 4, 6));
}

TEST_F(TempFilesTest, RemoveFileDeletesFilesOnly) {
  WriteWhole(dir_ / "gone.tmp", "x");
  fs::create_directory(dir_ / "stays.tmp");
  EXPECT_EQ(RemoveFile((here_ + "\\GONE.TMP").c_str()), 0);
  EXPECT_FALSE(fs::exists(dir_ / "gone.tmp"));
  // The second call fails because the first, made with an upper-case full path, has already
  // removed the file.
  EXPECT_EQ(RemoveFile("gone.tmp"), -1);
  EXPECT_EQ(RemoveFile("stays.tmp"), -1);
  EXPECT_TRUE(fs::is_directory(dir_ / "stays.tmp"));
}

// Only one character of the first number is used: 12 gives "1" and -4 gives just the minus sign.
// The second number is written in full. No files are involved, so the fixture is not needed.
TEST(MakeDiskName, KeepsTheFirstCharacterOfTheFirstNumber) {
  struct Case {
    int first, second;
    const char* name;
  };
  const Case cases[] = {
      {3, 12, "DSK3F12"},     {12, 7, "DSK1F7"}, {-4, 0, "DSK-F0"},
      {0, -5, "DSK0F-5"},     {987654, 1, "DSK9F1"},
      {INT_MIN, INT_MIN, "DSK-F-2147483648"},  // the longest: 16 characters
  };
  for (const auto& c : cases) {
    // The longest name has 5 characters before the second number and 11 in it, 16 in all, and the
    // terminator takes the last byte.
    std::vector<char> buffer(17, '#');  // exactly 17 bytes, so a write past them is caught
    MakeDiskName(buffer.data(), c.first, c.second);
    EXPECT_STREQ(buffer.data(), c.name) << c.first << ", " << c.second;
  }
}

// ---------------------------------------------------------------------------------------------
// Opening and creating

TEST_F(TempFilesTest, DescriptorWrappersOpenInBinaryModeAndCreateOnlyWhenAsked) {
  WriteWhole(dir_ / "data.bin", "abc");
  {
    Descriptor readOnly(OpenReadOnlyOrExit("DATA.BIN"));
    EXPECT_EQ(readOnly.ReadFromStart(), "abc");
    // The failed write shows that the descriptor really lacks write access.
    EXPECT_EQ(WriteFd(readOnly.get(), "z", 1), -1);
  }
  {
    Descriptor readWrite(OpenReadWriteOrExit((here_ + "\\data.bin").c_str()));
    EXPECT_EQ(readWrite.ReadFromStart(), "abc");  // not emptied
    // ReadFromStart has left the position at the end, so this byte is appended to "abc".
    EXPECT_EQ(WriteFd(readWrite.get(), "\n", 1), 1);
  }
  EXPECT_EQ(ReadWhole(dir_ / "data.bin"), "abc\n");  // no carriage return added
  {
    Descriptor created(CreateFileOrExit("data.bin"));
    EXPECT_EQ(created.ReadFromStart(), "");  // emptied
    // In text mode Windows would turn the newline into two characters; a count of 2 and the
    // unchanged text read back show that binary mode is on.
    EXPECT_EQ(WriteFd(created.get(), "\r\n", 2), 2);
    EXPECT_EQ(created.ReadFromStart(), "\r\n");
  }
  EXPECT_EQ(ReadWhole(dir_ / "data.bin"), "\r\n");
  {
    Descriptor created(CreateFileOrExit("new.bin"));
    EXPECT_GE(created.get(), 0);
  }
  EXPECT_TRUE(fs::is_regular_file(dir_ / "new.bin"));
}

TEST_F(TempFilesTest, CreateFileOrExitMarksTheFileTemporary) {
#ifdef _WIN32
  if (RunningUnderWine()) GTEST_SKIP() << "Wine keeps no temporary attribute on a file";
  { Descriptor created(CreateFileOrExit("marked.tmp")); }
  const DWORD attributes = GetFileAttributesA((dir_ / "marked.tmp").string().c_str());
  EXPECT_NE(attributes & FILE_ATTRIBUTE_TEMPORARY, 0u);
#else
  GTEST_SKIP() << "POSIX has no temporary attribute; the file is created as any other";
#endif
}

TEST_F(TempFilesTest, OpenStreamOrExitOpensWithTheCallersMode) {
  WriteWhole(dir_ / "data.bin", "abc");
  Stream stream(OpenStreamOrExit("Data.Bin", "r+b"));
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(std::fgetc(stream.get()), 'a');
  // C requires a positioning call between reading from and writing to the same update stream; this
  // one also moves to the end for the append.
  std::fseek(stream.get(), 0, SEEK_END);
  std::fputc('\n', stream.get());
  stream.reset();
  EXPECT_EQ(ReadWhole(dir_ / "data.bin"), "abc\n");
}

TEST_F(TempFilesTest, FailedOpensPrintTheNameAloneAndExitWithOne) {
  WriteWhole(dir_ / "kept.bin", "kept");
  const std::string inMissing = here_ + "\\missing\\100%s.tmp";  // no format directive
  struct Case {
    const char* what;
    std::string name;
    std::function<void(const char*)> open;
  };
  // The cases cover both ways of failing to open: a directory that does not exist, and an existing
  // directory without the file. The last calls the report itself on a file that is present.
  const Case cases[] = {
      {"create in a missing directory", inMissing, [](const char* n) { CreateFileOrExit(n); }},
      {"stream in a missing directory", inMissing,
       [](const char* n) { OpenStreamOrExit(n, "w+b"); }},
      {"stream read of a missing file", "nofile.bin",
       [](const char* n) { OpenStreamOrExit(n, "rb"); }},
      {"read-write of a missing file", "nofile.bin",
       [](const char* n) { OpenReadWriteOrExit(n); }},
      {"read-only of a missing file", here_ + "\\nofile.bin",
       [](const char* n) { OpenReadOnlyOrExit(n); }},
      {"report", "kept.bin", [](const char* n) { ReportOpenFailure(n); }},
  };
  for (const auto& c : cases) {
    // The comparison is exact, so an added newline or any other message text would fail it.
    // PrintedBeforeExit checks the exit code of 1.
    EXPECT_EQ(PrintedBeforeExit([&] { c.open(c.name.c_str()); }), c.name) << c.what;
  }
  // Opening for reading must not create the file, and reporting a failure must not touch the one
  // it names.
  EXPECT_FALSE(fs::exists(dir_ / "nofile.bin"));
  EXPECT_EQ(ReadWhole(dir_ / "kept.bin"), "kept");
}

TEST_F(TempFilesTest, ReportOpenFailureCutsTheMessageToItsBuffer) {
  const std::string name = here_ + "\\" + std::string(300, 'n');
  // The first 255 characters are expected, as many as a 256-byte buffer holds beside its
  // terminator.
  EXPECT_EQ(PrintedBeforeExit([&] { ReportOpenFailure(name.c_str()); }), name.substr(0, 255));
}

// ---------------------------------------------------------------------------------------------
// CreateTempFile and OpenTempStream

#ifndef _WIN32
// POSIX names its temporary directory as a path of its own ("/tmp"), which lies on the one drive
// C: of the emulation; TMPDIR, its convention, is asked after TEMP and TMP.
TEST_F(TempFilesTest, PosixTemporaryDirectoriesAreOnTheEmulatedDrive) {
  const FreeSpaceOf room(1000);
  for (const char* variable : {"TEMP", "TMPDIR"}) {
    // Clears TEMP from the previous round, so that TMPDIR is the only variable left to supply the
    // directory in the second.
    SetTempVariables(std::nullopt, std::nullopt);
    SetEnv(variable, dir_.string());
    char path[256];
    Descriptor file(CreateTempFile(path, "tmp", 100));
    EXPECT_EQ(WriteFd(file.get(), "made", 4), 4) << variable;
    EXPECT_EQ(ReadWhole(dir_ / ".TMP"), "made") << variable;
    EXPECT_EQ(FreeSpaceReport::lastRoot, "C:\\") << variable;
    // POSIX lets an open file be unlinked, so this works while the descriptor still lives, and the
    // next round has to create the file anew.
    fs::remove(dir_ / ".TMP");
  }
}
#endif

TEST_F(TempFilesTest, CreateTempFileCreatesTheTempPathAfterTheSpaceCheck) {
  // TMP names another drive so that a wrong choice between the variables would show in both the
  // path and the queried root.
  SetTempVariables(here_, "D:\\NOT\\THIS");
  const FreeSpaceOf room(1000);
  char path[256];
  {
    Descriptor file(CreateTempFile(path, "tmp", 100));
    EXPECT_EQ(std::string(path), UpperCased(here_ + "\\.TMP"));
    // Space is asked for at the root of the drive the path lies on, such as "C:\", and not for the
    // current drive.
    EXPECT_EQ(FreeSpaceReport::lastRoot, std::string(1, UpperCased(here_)[0]) + ":\\");
    EXPECT_EQ(WriteFd(file.get(), "first", 5), 5);
    EXPECT_EQ(file.ReadFromStart(), "first");
  }
  EXPECT_EQ(ReadWhole(dir_ / ".TMP"), "first");
  // Not made unique: the same extension gives the same file, emptied.
  char again[256];
  // The first descriptor was closed with its block, so the file can be created again on Windows
  // too.
  Descriptor second(CreateTempFile(again, "tmp", 100));
  EXPECT_STREQ(again, path);
  EXPECT_EQ(ReadWhole(dir_ / ".TMP"), "");
}

TEST_F(TempFilesTest, OpenTempStreamOpensTheTempPathForReadingAndWriting) {
  // The trailing backslash must not be doubled in the path.
  SetTempVariables(std::nullopt, here_ + "\\");
  WriteWhole(dir_ / ".DAT", "old contents");
  const FreeSpaceOf room(1000);
  char path[256];
  Stream stream(OpenTempStream(path, "dat", 100));
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(std::string(path), UpperCased(here_ + "\\.DAT"));
  // Reaching end of file also permits the write that follows without a positioning call between
  // them.
  EXPECT_EQ(std::fgetc(stream.get()), EOF);  // emptied
  std::fputs("new\n", stream.get());
  // Going from writing back to reading needs a flush or a positioning call; rewind does this and
  // returns to the start.
  std::rewind(stream.get());
  char line[16] = "";
  ASSERT_NE(std::fgets(line, sizeof line, stream.get()), nullptr);
  EXPECT_STREQ(line, "new\n");
  stream.reset();
  EXPECT_EQ(ReadWhole(dir_ / ".DAT"), "new\n");
}

TEST_F(TempFilesTest, TempFilesWithoutRoomEndTheRunSilentlyAndTouchNothing) {
  SetTempVariables(here_, std::nullopt);
  WriteWhole(dir_ / ".TMP", "kept");
  // That makes 40960 bytes. A request for exactly this amount is refused and 40959 is accepted, so
  // the free space must be larger than the request and not merely equal.
  const FreeSpaceOf full(10);  // 10 free clusters of 4096 bytes
  const std::function<void(char*)> opens[] = {
      [](char* path) { CreateTempFile(path, "tmp", 40960); },
      [](char* path) { OpenTempStream(path, "tmp", 40960); },
      [](char* path) { CreateTempFile(path, "new", 40960); },
  };
  for (const auto& open : opens) {
    // The exit code is the same 1 as for a failed open; the empty output is what tells lack of
    // room apart.
    EXPECT_EQ(PrintedBeforeExit([&] {
                char path[256];
                open(path);
              }),
              "");
  }
  // The check must come before the open, since creating the file would already have emptied this
  // one.
  EXPECT_EQ(ReadWhole(dir_ / ".TMP"), "kept");
  EXPECT_FALSE(fs::exists(dir_ / ".NEW"));
  // One byte less fits.
  char path[256];
  Descriptor file(CreateTempFile(path, "new", 40959));
  EXPECT_TRUE(fs::exists(dir_ / ".NEW"));
}

TEST_F(TempFilesTest, TempFileInAMissingDirectoryPrintsItsPath) {
  // TMP stays usable: GoogleTest on Windows keeps a death test's error output in a file there.
  SetTempVariables(here_ + "\\missing", here_);
  // With ample room the space check passes, so the exit must come from the failed creation, which
  // prints the path.
  const FreeSpaceOf room(1000);
  EXPECT_EQ(PrintedBeforeExit([] {
              char path[256];
              CreateTempFile(path, "tmp", 1);
            }),
            UpperCased(here_ + "\\missing\\.TMP"));
}

}  // namespace
