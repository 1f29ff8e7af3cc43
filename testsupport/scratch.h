#pragma once

// Temporary directories and runs of the real program inside them.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// A fresh empty directory, removed with everything in it when this goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  // Names of the entries in the directory.
  std::set<std::string> names() const;

 private:
  std::filesystem::path path_;
};

// Makes `dir` the current directory until this goes.
class WorkingDir {
 public:
  explicit WorkingDir(const std::filesystem::path& dir);
  ~WorkingDir();
  WorkingDir(const WorkingDir&) = delete;
  WorkingDir& operator=(const WorkingDir&) = delete;

 private:
  std::filesystem::path previous_;
};

struct ProgramRun {
  int exitStatus = -1;  // -1 when it did not exit normally
  int signal = 0;       // the signal that ended it, if one did
  bool timedOut = false;
  std::string output;  // everything it printed on standard output
  std::string errors;  // everything it printed on standard error
};

// The program a test runs: `builtIn`, the build's own (a path ending in, say,
// vorna-unpack), unless the environment variable VORNA_WINE names a directory
// of runners of the Windows build under wine: then the runner of the same
// name there.
std::string programUnderTest(const std::string& builtIn);

// Whether the programs under test are the Windows build under wine, where
// Linux-only setups (another user, /dev/full) mean nothing.
bool underWine();

// Why a test that runs a program as another user is skipped under wine.
inline constexpr const char* wineRunsAsItsOwner =
    "wine runs only as the owner of its prefix, never as user nobody";

// A system call the program is refused, with the error it gets instead, as
// a file system, a kernel or a sandbox may refuse it.
struct RefusedCall {
  long number;  // SYS_link, SYS_fsync, ...
  int error;    // EPERM, EIO, ...
};

// Makes every later call of these fail in this process and the programs it
// starts (seccomp). Call it in a child process: it cannot be undone.
void refuseSystemCalls(const std::vector<RefusedCall>& calls);

// Hard links, as vfat, SMB and some FUSE mounts refuse them.
std::vector<RefusedCall> noLinks();

struct RunOptions {
  std::vector<std::string> args;
  // A run started as root drops to the user and group nobody first, so that
  // file permissions hold for it too. Where nobody cannot reach the program
  // (a build tree under a 0700 directory), a copy in a scratch directory open
  // to all is run instead.
  bool unprivileged = false;
  std::string input;  // fed to its standard input through a pipe
  // Started with standard input and output closed (nothing is captured).
  bool closedStdio = false;
  // Called while the program runs, with its process id and all it has
  // printed on standard output so far: whenever it prints more, whenever
  // `watch` (a descriptor, say inotify's) has something to read, and every
  // few milliseconds besides. A test sends its signals from here, at points
  // the program reports or is seen to reach, never after a measured time.
  // Nothing is read from the program meanwhile, and its standard output is
  // a pipe of one page: a program that reports as it goes gets at most a
  // few kilobytes of output past the point seen before it is stopped.
  std::function<void(pid_t, const std::string& output)> whileRunning;
  int watch = -1;
  // A run still going after this long is killed and marked timed out: a
  // ceiling for a program that hangs, far above what any run takes however
  // loaded the machine.
  double timeoutSeconds = 600;
  std::vector<RefusedCall> refused;
  // Standard output goes to this file (a scratch device, say), not captured.
  std::filesystem::path outputFile;
  // Set in the program's environment, over what it would inherit.
  std::vector<std::pair<std::string, std::string>> environment;
  // The largest file the program may write (ulimit -f), in bytes; 0: none.
  long fileSizeLimit = 0;
};

// Runs `program` in directory `dir`, standard input empty unless `input` is given.
ProgramRun runProgram(const std::string& program, const std::filesystem::path& dir,
                      const RunOptions& options);
ProgramRun runProgram(const std::string& program, const std::filesystem::path& dir,
                      const std::vector<std::string>& args = {}, bool unprivileged = false);

// Whether the task (a process, or a thread of this one) sleeps in one of
// these system calls, as /proc shows it: a point a test can wait for.
bool sleepsIn(pid_t task, std::initializer_list<long> calls);

// Asks `condition` every millisecond until it holds, for `ceiling` seconds
// at most: whether it came to hold. A ceiling only for what never comes.
bool waitUntil(const std::function<bool()>& condition, double ceiling = 600);

}  // namespace testsupport
