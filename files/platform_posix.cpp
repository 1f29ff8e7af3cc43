// The platform layer on Linux and other POSIX systems (see platform.h).

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>

#include "files/files_internal.h"
#include "files/platform.h"

namespace {

constexpr std::array<int, 4> cleanupSignals = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// A signal that was ignored when the program started stays ignored. With
// SA_RESETHAND, a handler's raise ends the process as the signal would have.
void catchSignal(int signal, void (*handler)(int)) {
  struct sigaction previous {};
  if (sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER);
  sigaction(signal, &action, nullptr);
}

// Set once renaming without replacing has been refused.
bool noReplaceUnsupported = false;

std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.find_last_of(platform::pathSeparators);
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

#ifdef RENAME_EXCHANGE
// The last part of a path: the name within its directory.
std::string nameIn(const std::string& path) {
  const std::size_t slash = path.find_last_of(platform::pathSeparators);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Holds back the signals that remove temporaries while it lives: a signal
// that comes meanwhile is handled when it goes.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (const int signal : cleanupSignals) sigaddset(&held, signal);
    sigprocmask(SIG_BLOCK, &held, &previous_);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_{};
};

// The directory to swap names in, held open. A directory that may be
// written and searched but not listed (0333) is held by its path alone.
int openToHold(const std::string& directory) {
  const int dir = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 && errno == EACCES) return open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  return dir;
}

// Once the temporary and its target have swapped names in `dir`: whether
// what came out under the temporary's name is the file `expected`
// describes. When it is not, the two swap back. Either way, what has the
// temporary's name is removed.
bool keepIfExpected(int dir, const std::string& tempName, const std::string& targetName,
                    const struct stat& expected) {
  struct stat out {};
  const bool expectedOut =
      fstatat(dir, tempName.c_str(), &out, AT_SYMLINK_NOFOLLOW) == 0 && unchangedSince(out, expected);
  if (!expectedOut && renameat2(dir, tempName.c_str(), dir, targetName.c_str(), RENAME_EXCHANGE) != 0) {
    // Cannot swap back: the other file takes its name back over ours.
    renameat(dir, tempName.c_str(), dir, targetName.c_str());
  }
  // The old file's last name but its backup's, or the new file given up.
  unlinkat(dir, tempName.c_str(), 0);
  return expectedOut;
}

// Whether a swap failed with `error` because the file system or a sandbox
// does not allow one, rather than for a reason of the files'.
bool swapRefused(int error) {
  return error == EINVAL || error == ENOSYS || error == EPERM || error == EACCES || error == EOPNOTSUPP;
}
#endif

}  // namespace

namespace platform {

const char* const pathSeparators = "/";
// See createFresh in temp_file.cpp.
const int createFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
// Write-only, so that a FIFO with no reader is refused at once (ENXIO): its
// data would be lost when it is closed. Without waiting: see writeWaiting.
const int throughFlags = O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC;
// Never through a link, never waiting: the file is the one looked at.
const int copyFromFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// Temporaries

void catchCleanupSignals(void (*handler)(int)) {
  for (const int signal : cleanupSignals) catchSignal(signal, handler);
  // Past the file size limit (ulimit -f), a write should fail and say so,
  // not end the run on the spot with its temporary left behind.
  std::signal(SIGXFSZ, SIG_IGN);
}

void clearLeftoversAndHold(const std::string& dir, void (*removeTempsIn)(const std::string&)) {
  // Every run holds a shared lock on the directory it writes in, from here
  // until it ends; the kernel drops it however the run ends, SIGKILL
  // included. A run that can take the lock exclusively is alone, so every
  // temporary there was left by a run that is gone. While another run is at
  // work, nothing is removed: its temporary is live, and leftovers wait for
  // a run on its own. (A lock per temporary would cost system calls on every
  // image.)
  const int held = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (held < 0) return;
  if (flock(held, LOCK_EX | LOCK_NB) == 0) {
    removeTempsIn(dir);
  }
  // Waits only while another run starting up clears the directory. `held`
  // stays open, and the lock with it, for the rest of the process.
  flock(held, LOCK_SH);
}

// Writing through

// Writes all of `data` to what a name leads to, which may be a FIFO or a
// device opened without waiting: when it is full, the write waits for a
// reader to make room, but fails once no reader is left (one that fills a
// FIFO and goes would otherwise keep the run waiting for ever), with EPIPE
// and without the SIGPIPE that would end the run.
bool writeWaiting(int fd, const void* data, std::size_t size) {
  sigset_t brokenPipe;
  sigemptyset(&brokenPipe);
  sigaddset(&brokenPipe, SIGPIPE);
  sigset_t previous;
  sigprocmask(SIG_BLOCK, &brokenPipe, &previous);
  const auto* bytes = static_cast<const char*>(data);
  bool ok = true;
  while (ok && size > 0) {
    const auto written = write(fd, bytes, size);
    if (written > 0) {
      bytes += written;
      size -= static_cast<std::size_t>(written);
    } else if (written < 0 && errno == EAGAIN) {
      pollfd room{fd, POLLOUT, 0};
      while (poll(&room, 1, -1) < 0 && errno == EINTR) {
      }
      if ((room.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        errno = EPIPE;
        ok = false;
      }
    } else if (written == 0 || errno != EINTR) {
      ok = false;
    }
  }
  const int error = errno;
  // The SIGPIPE this write raised, held back, is taken back.
  if (!ok && error == EPIPE) {
    const timespec now{};
    sigtimedwait(&brokenPipe, nullptr, &now);
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return ok;
}

// Replacing

// Whether this user may write `target`, asked without opening it: what was
// a file at the look may be a device by now, and opening one can do things.
bool mayWrite(const std::string& target) {
  return faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0;
}

// In a sticky directory (such as /tmp) only the owner of a file, or of the
// directory, may rename over it: find that out now, not after the work.
bool renameAllowed(const std::string& target, const struct stat& existing) {
  const uid_t self = geteuid();
  if (self == 0 || existing.st_uid == self) return true;
  struct stat dir {};
  return stat(directoryOf(target).c_str(), &dir) == 0 && ((dir.st_mode & S_ISVTX) == 0 || dir.st_uid == self);
}

// The mode a new file gets: 0666 less the umask, as open would give it.
int newFileMode() {
  static const int mode = [] {
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<int>(0666 & ~mask);
  }();
  return mode;
}

// Only the permission bits: a set-user-ID bit kept from another user's file
// would make a file of whoever runs the program (root) set-user-ID. A file
// system that keeps no modes (vfat, some FUSE mounts) refuses to set them
// on our own new file, which is no reason not to write it.
bool setMode(int fd, int mode) {
  if (fchmod(fd, static_cast<mode_t>(mode) & 0777) == 0) return true;
  return errno == EPERM || errno == ENOSYS || errno == EOPNOTSUPP || errno == ENOTSUP;
}

// The file replaced stays its owner's, and its group's, where this user may
// give them (root may; anyone may give a group they are in): a file of
// another user that root packed or unpacked would otherwise become root's,
// and its owner could no longer replace it. Where not, it is this user's.
void keepOwner(int fd, const struct stat& replaced) {
  if (replaced.st_uid != geteuid() && fchown(fd, replaced.st_uid, replaced.st_gid) == 0) return;
  if (replaced.st_gid != getegid() && fchown(fd, static_cast<uid_t>(-1), replaced.st_gid) != 0) {
    // This user's group, then.
  }
}

bool syncFile(int fd) { return fsync(fd) == 0; }

bool sameModificationTime(const struct stat& found, const struct stat& expected) {
  return found.st_mtim.tv_sec == expected.st_mtim.tv_sec && found.st_mtim.tv_nsec == expected.st_mtim.tv_nsec;
}

bool renameOver(const std::string& from, const std::string& to, bool /*sync*/) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

NewFile renameIfAbsent(const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return NewFile::placed;
  if (errno == EEXIST) return NewFile::taken;
#else
  static_cast<void>(from);
  static_cast<void>(to);
#endif
  // NFS and CIFS know no such flag, an old kernel no such call, and a
  // sandbox may forbid it outright (EPERM from seccomp). Whatever the reason,
  // the caller can still look and rename the old way, and should from now on.
  noReplaceUnsupported = true;
  return NewFile::taken;
}

bool canRenameIfAbsent() { return !noReplaceUnsupported; }

NewFile nameIfAbsent(const std::string& from, const std::string& to, bool& linked) {
  const NewFile placed = canRenameIfAbsent() ? renameIfAbsent(from, to) : NewFile::failed;
  // No rename that never replaces here (NFS, a sandbox), or it failed for
  // some other reason: a link never replaces either; where there are none,
  // look, then rename. Any other failure (a name too long, say) is one.
  if (placed == NewFile::placed || errno == EEXIST) return placed;
  struct stat existing {};
  if (link(from.c_str(), to.c_str()) == 0) {
    linked = true;
    return NewFile::placed;
  }
  if (errno == EEXIST || lstat(to.c_str(), &existing) == 0) return NewFile::taken;
  return errno == ENOENT && renameOver(from, to, /*sync=*/true) ? NewFile::placed : NewFile::failed;
}

// The rename itself lives in the directory: make it durable too.
void syncDirectoryOf(const std::string& path) {
  const int dir = open(directoryOf(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
}

Replaced renameIfUnchanged(TempFile& temp, const struct stat& expected) {
#ifdef RENAME_EXCHANGE
  // The new file and the target swap names in one step; what comes out is
  // then looked at, so that no instant is left for another program's file to
  // be replaced unseen. Was it not the file expected, the two swap back.
  // Everything is done in the directory held open, whatever becomes of its
  // name meanwhile, and no signal handler runs in the middle of it (a signal
  // that comes is handled once the names are settled).
  const int dir = openToHold(directoryOf(temp.target));
  if (dir < 0) {
    const int error = errno;
    discardTemp(temp);
    errno = error;
    return Replaced::failed;
  }
  const std::string tempName = nameIn(temp.path);
  const std::string targetName = nameIn(temp.target);
  const SignalsHeld held;
  if (renameat2(dir, tempName.c_str(), dir, targetName.c_str(), RENAME_EXCHANGE) == 0) {
    const bool expectedOut = keepIfExpected(dir, tempName, targetName, expected);
    forgetTemp(temp);
    fsync(dir);
    close(dir);
    return expectedOut ? Replaced::done : Replaced::changed;
  }
  const int error = errno;
  close(dir);
  if (error == ENOENT) {  // the target is gone
    discardTemp(temp);
    return Replaced::changed;
  }
  if (!swapRefused(error)) {
    discardTemp(temp);
    errno = error;
    return Replaced::failed;
  }
  // NFS and CIFS know no such swap, and a sandbox may forbid it.
#endif
  return lookThenRename(temp, expected);
}

Replaced holdIfUnchanged(const std::string& file, const struct stat& expected, HeldFile& held) {
  // Opened without following a link or waiting on a FIFO: only the file
  // looked at is held.
  held.fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (held.fd < 0) {
    return errno == ENOENT || errno == ELOOP || errno == ENXIO ? Replaced::changed : Replaced::failed;
  }
  struct stat opened {};
  if (fstat(held.fd, &opened) != 0) return Replaced::failed;
  if (!unchangedSince(opened, expected)) return Replaced::changed;
  // Another run replacing the same file holds it until it is done; it then
  // is no longer the file under the name, which the look below finds.
  while (flock(held.fd, LOCK_EX) != 0) {
    if (errno != EINTR) return Replaced::failed;
  }
  struct stat named {};
  if (lstat(file.c_str(), &named) != 0) return errno == ENOENT ? Replaced::changed : Replaced::failed;
  if (fstat(held.fd, &opened) != 0) return Replaced::failed;
  return unchangedSince(named, expected) && unchangedSince(opened, expected) ? Replaced::done
                                                                             : Replaced::changed;
}

}  // namespace platform
