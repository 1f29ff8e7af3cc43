/*
 * Makes and removes scratch directories, switches the working directory, and runs a program in a
 * forked child while capturing what it prints. In the child, startChild redirects descriptors, may
 * drop to user nobody, changes directory and sets the environment. It then installs the seccomp
 * filter from refuseSystemCalls and the file size limit before exec. The parent feeds the input,
 * then polls the output pipe, calls whileRunning and enforces the deadline until it reaps the
 * child. Standard error is read back afterwards from a temporary file.
 */
#include "testsupport/scratch.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

namespace testsupport {

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vorna-test-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, so pattern's buffer ends up holding the new directory's
  // name.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  // Every step takes an error_code, so the destructor never throws, even when part of the tree is
  // already gone.
  std::error_code ignored;
  // Tests may leave read-only directories behind; open them up first.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
    // Symlinked directories are skipped, so permissions outside the tree stay untouched. Owner rwx
    // on each real directory lets remove_all list and empty it.
    if (entry.is_directory(ignored) && !entry.is_symlink(ignored)) {
      std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                               ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::set<std::string> ScratchDir::names() const {
  std::set<std::string> names;
  // Lists only the top level. This iterator throws if the directory cannot be read.
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

WorkingDir::WorkingDir(const std::filesystem::path& dir) : previous_(std::filesystem::current_path()) {
  std::filesystem::current_path(dir);
}

WorkingDir::~WorkingDir() {
  std::error_code ignored;
  // Errors are ignored so that a vanished previous directory cannot make the destructor throw.
  std::filesystem::current_path(previous_, ignored);
}

namespace {

const char* wineRunners() {
  const char* dir = std::getenv("VORNA_WINE");
  // An empty VORNA_WINE counts as unset.
  return dir != nullptr && *dir != '\0' ? dir : nullptr;
}

using Clock = std::chrono::steady_clock;

constexpr uid_t nobody = 65534;

// Ends a child that could not become the program, saying why on its standard
// error, so that a failed setup never passes for the program's own status.
[[noreturn]] void failChild(int status, const char* what) {
  // errno still holds the failed call's error when the message is built.
  const std::string line =
      std::string("cannot start the program: ") + what + ": " + std::strerror(errno) + "\n";
  [[maybe_unused]] const ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
  // Uses write and _exit rather than stdio and exit, so the forked child neither flushes stdio
  // buffers copied from the parent nor runs its exit handlers.
  _exit(status);
}

// Groups are changed before the user, because a process that is no longer root cannot change them
// afterwards.
bool dropToNobody() { return setgroups(0, nullptr) == 0 && setgid(nobody) == 0 && setuid(nobody) == 0; }

// Whether user nobody may execute `program`: every directory on its way must
// let nobody through, which a clone in root's home (0700) does not.
bool nobodyCanRun(const std::string& program) {
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  // The check runs in a child so the test process keeps its user. access tests the real user id,
  // which is nobody here.
  if (child == 0) _exit(dropToNobody() && access(program.c_str(), X_OK) == 0 ? 0 : 1);
  int status = 0;
  // Retries a wait cut short by a signal. A child that could not drop or may not execute exits
  // with 1, which reads as false.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// `program`, or a copy of it that user nobody can reach, kept in a scratch
// directory open to all until the tests end.
std::string runnableByNobody(const std::string& program) {
  // Both are static, so each program is checked and copied at most once per process. The scratch
  // directories, and the copies in them, last until static destruction.
  static std::map<std::string, std::string> copies;
  static std::vector<std::unique_ptr<ScratchDir>> dirs;
  if (const auto known = copies.find(program); known != copies.end()) return known->second;
  std::string runnable = program;
  if (!nobodyCanRun(program)) {
    namespace fs = std::filesystem;
    dirs.push_back(std::make_unique<ScratchDir>());
    const fs::path copy = *dirs.back() / fs::path(program).filename().string();
    fs::copy_file(program, copy);
    // Mode 0755 lets nobody search the directory and reach the copy.
    fs::permissions(dirs.back()->path(), fs::perms::owner_all | fs::perms::group_read |
                                             fs::perms::group_exec | fs::perms::others_read |
                                             fs::perms::others_exec);
    runnable = copy.string();
    if (!nobodyCanRun(runnable)) {
      // temp_directory_path follows TMPDIR, hence the hint when even the copy is out of reach.
      throw std::runtime_error("user nobody can reach neither " + program + " nor a copy in " +
                               dirs.back()->path().string() +
                               ": let others search the scratch directory (TMPDIR)");
    }
  }
  copies.emplace(program, runnable);
  return runnable;
}

[[noreturn]] void startChild(const std::string& program, const std::filesystem::path& dir,
                             const RunOptions& options, int inputFd, int outputFd, int errorFd) {
  // Standard error is redirected first, so every later failChild message lands in the captured
  // errors.
  dup2(errorFd, STDERR_FILENO);
  if (!options.outputFile.empty()) {
    // Without O_CREAT the file must already exist. The dup2 onto outputFd replaces the pipe end,
    // so standard output below becomes the file.
    const int file = open(options.outputFile.c_str(), O_WRONLY);
    if (file < 0 || dup2(file, outputFd) < 0) failChild(125, options.outputFile.c_str());
  }
  if (options.closedStdio) {
    close(STDIN_FILENO);
    close(STDOUT_FILENO);
  } else {
    dup2(outputFd, STDOUT_FILENO);
    // When no input is given, standard input is /dev/null rather than a pipe.
    dup2(inputFd >= 0 ? inputFd : open("/dev/null", O_RDONLY), STDIN_FILENO);
  }
  // The drop comes after files are opened as root and before chdir, so dir must be reachable by
  // nobody.
  if (options.unprivileged && getuid() == 0 && !dropToNobody()) failChild(126, "becoming user nobody");
  if (chdir(dir.c_str()) != 0) failChild(127, dir.c_str());
  for (const auto& [name, value] : options.environment) setenv(name.c_str(), value.c_str(), 1);
  // The filter goes in after the setup calls it could refuse, and it survives execv, so it binds
  // the program from its start.
  if (!options.refused.empty()) refuseSystemCalls(options.refused);
  if (options.fileSizeLimit > 0) {
    const rlimit limit{static_cast<rlim_t>(options.fileSizeLimit),
                       static_cast<rlim_t>(options.fileSizeLimit)};
    // Setting both the soft and the hard limit keeps the program from raising it again.
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) failChild(123, "ulimit -f");
  }
  std::vector<char*> argv;
  // argv[0] is the program's path, then options.args, then the terminating null.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : options.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  // Reached only when execv fails, with the same status as a failed chdir.
  failChild(127, program.c_str());
}

}  // namespace

void refuseSystemCalls(const std::vector<RefusedCall>& calls) {
  // A classic BPF program over seccomp's data: any other architecture, or
  // any call not listed, is let through.
  std::vector<sock_filter> program = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  for (const RefusedCall& call : calls) {
    // Jump offsets count instructions after this one. A match falls through to the return of that
    // call's error, and a mismatch skips it to test the next call.
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(call.number), 0, 1));
    // SECCOMP_RET_ERRNO makes the call return -1 with the low 16 bits as errno, for example EPERM
    // in noLinks.
    program.push_back(
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(call.error) & 0xFFFF)));
  }
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  // no_new_privs comes first because the kernel requires it, or privilege, to install a filter.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
    std::perror("seccomp");
    // Failure ends the child with 124 after perror writes to its standard error.
    _exit(124);
  }
}

// Both link and linkat are refused, since a hard link can be made through either.
std::vector<RefusedCall> noLinks() { return {{SYS_link, EPERM}, {SYS_linkat, EPERM}}; }

std::string programUnderTest(const std::string& builtIn) {
  if (!underWine()) return builtIn;
  // For example, builtIn /b/vorna-unpack with VORNA_WINE=/r gives /r/vorna-unpack.
  return (std::filesystem::path(wineRunners()) / std::filesystem::path(builtIn).filename()).string();
}

bool underWine() { return wineRunners() != nullptr; }

ProgramRun runProgram(const std::string& program, const std::filesystem::path& dir,
                      const RunOptions& options) {
  // This is the same condition startChild drops on, so a copy is made only when the child will
  // really become nobody.
  const std::string runnable = options.unprivileged && getuid() == 0 ? runnableByNobody(program) : program;
  // Standard error goes to a file, so that reading one pipe to its end can
  // never wait on a child blocked writing the other.
  std::FILE* errors = std::tmpfile();
  if (errors == nullptr) throw std::runtime_error("tmpfile failed");
  int output[2];
  int input[2];
  // O_CLOEXEC keeps these ends from passing into the program through exec. Only the copies dup2
  // puts on its standard streams remain.
  if (pipe2(output, O_CLOEXEC) != 0 || pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // The deadline counts from before the fork.
  const Clock::time_point start = Clock::now();
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    startChild(runnable, dir, options, options.input.empty() ? -1 : input[0], output[1], fileno(errors));
  }
  // Once the parent's write end is closed, read reaches end of file when the child's copies close.
  close(output[1]);
  close(input[0]);
  // The input fits a pipe's buffer, so this cannot wait on the child.
  if (!options.input.empty() && write(input[1], options.input.data(), options.input.size()) < 0) {
    throw std::runtime_error("cannot feed the program");
  }
  // Closing the write end gives the program end of file on its standard input.
  close(input[1]);

  ProgramRun run;
  const Clock::time_point deadline = start + std::chrono::duration_cast<Clock::duration>(
                                                 std::chrono::duration<double>(options.timeoutSeconds));
  // One page: see RunOptions::whileRunning.
  if (options.whileRunning) fcntl(output[0], F_SETPIPE_SZ, 4096);
  int status = 0;
  int outputFd = output[0];
  for (;;) {
    if (options.whileRunning) options.whileRunning(child, run.output);
    // timedOut makes the kill happen once. The loop still runs until the killed child is reaped.
    if (Clock::now() >= deadline && !run.timedOut) {
      kill(child, SIGKILL);
      run.timedOut = true;
    }
    // poll ignores negative descriptors, so a watch of -1, and outputFd after end of file, are
    // left out. The 5 ms timeout bounds the gap between whileRunning calls.
    pollfd ready[2] = {{outputFd, POLLIN, 0}, {options.watch, POLLIN, 0}};
    if (poll(ready, 2, 5) > 0 && ready[0].revents != 0) {
      char buffer[4096];
      const ssize_t got = read(outputFd, buffer, sizeof buffer);
      if (got > 0) {
        run.output.append(buffer, static_cast<std::size_t>(got));
      } else {
        close(outputFd);
        outputFd = -1;
      }
      // While output keeps arriving, reading comes before any check for exit.
      continue;
    }
    // With WNOHANG the loop goes back to polling until the child has ended.
    if (waitpid(child, &status, WNOHANG) == child) break;
  }
  // The child may have written its last lines after the poll above and then
  // ended: they are still in the pipe.
  if (outputFd >= 0) {
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(outputFd, buffer, sizeof buffer)) > 0) {
      run.output.append(buffer, static_cast<std::size_t>(got));
    }
    close(outputFd);
  }
  // A killed child ends by signal, so exitStatus stays -1 and signal is SIGKILL.
  if (WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  // The child's writes moved the file offset it shares with this stream, so reading must start
  // again from the beginning.
  std::rewind(errors);
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, errors) != nullptr) run.errors += buffer;
  std::fclose(errors);
  return run;
}

bool sleepsIn(pid_t task, std::initializer_list<long> calls) {
  const std::string proc = "/proc/" + std::to_string(task);
  // "PID (NAME) STATE ...": the name may hold spaces and parentheses.
  std::ifstream statFile(proc + "/stat");
  const std::string stat{std::istreambuf_iterator<char>(statFile), {}};
  // rfind finds the last ')', past any in the name. After ") " comes the state, and S is sleeping.
  // A task that is gone leaves the string empty, and so gives false.
  const std::size_t named = stat.rfind(')');
  if (named == std::string::npos || stat.compare(named, 3, ") S") != 0) return false;
  // "NUMBER ARGUMENTS...", or "running".
  std::ifstream syscallFile(proc + "/syscall");
  long number = -1;
  // The text "running" fails to parse as a number, so a task outside any call gives false.
  if (!(syscallFile >> number)) return false;
  for (const long call : calls) {
    if (number == call) return true;
  }
  return false;
}

bool waitUntil(const std::function<bool()>& condition, double ceiling) {
  const Clock::time_point deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(ceiling));
  while (!condition()) {
    // The condition is always asked at least once, and it is asked before each deadline check.
    if (Clock::now() >= deadline) return false;
    usleep(1000);
  }
  return true;
}

ProgramRun runProgram(const std::string& program, const std::filesystem::path& dir,
                      const std::vector<std::string>& args, bool unprivileged) {
  // Every other option keeps its default, including the 600-second timeout.
  RunOptions options;
  options.args = args;
  options.unprivileged = unprivileged;
  return runProgram(program, dir, options);
}

}  // namespace testsupport
