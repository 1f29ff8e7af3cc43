// A library preloaded (LD_PRELOAD) into a program under test to make one of
// its calls fail, as a full disk, a flaky network file system or a sandbox
// would make it fail:
//
//   VORNA_FAULT=NAME:N:ERRNO  the Nth call of NAME fails with ERRNO (a number)
//   VORNA_FAULT_DIR=DIR       only calls on files under DIR (and relative
//                             names, and /proc/self/fd) count and fail, and
//                             on descriptors and streams opened from them:
//                             the loader's, the terminal's and a coverage
//                             profile's are left alone
//   VORNA_FAULT_HIT=FILE      made when the fault is injected, so that a
//                             test sweeping N knows when the run made fewer;
//                             it names the call
//   VORNA_FAULT_POKE=FILE     instead of failing the call, appends a byte to
//                             FILE first, as another program writing it
//                             at that moment would
//
// NAME is one of the groups below (open covers open and openat, rename
// covers rename and renameat, read covers the reads that refill a stream's
// buffer for getc, and so on), or "any" for every call of them. A failed
// close or fclose still closes, as the system's do; a failed fread or getc
// leaves the stream's error indicator set, as a failed read does.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Config {
  std::array<char, 32> name{};
  long at = 0;  // 0: no fault
  int error = 0;
  const char* dir = nullptr;
  std::size_t dirLength = 0;
  const char* hit = nullptr;
  const char* poke = nullptr;
  long seen = 0;
  std::array<bool, 4096> tracked{};
};

Config& config() {
  static Config c = [] {
    Config made;
    if (const char* fault = std::getenv("VORNA_FAULT")) {
      const char* colon = std::strchr(fault, ':');
      if (colon != nullptr && static_cast<std::size_t>(colon - fault) < made.name.size()) {
        std::memcpy(made.name.data(), fault, static_cast<std::size_t>(colon - fault));
        char* end = nullptr;
        made.at = std::strtol(colon + 1, &end, 10);
        if (end != nullptr && *end == ':') made.error = static_cast<int>(std::strtol(end + 1, nullptr, 10));
      }
    }
    made.dir = std::getenv("VORNA_FAULT_DIR");
    made.dirLength = made.dir != nullptr ? std::strlen(made.dir) : 0;
    made.hit = std::getenv("VORNA_FAULT_HIT");
    made.poke = std::getenv("VORNA_FAULT_POKE");
    return made;
  }();
  return c;
}

template <typename Function>
Function real(const char* symbol) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, symbol));
}

bool pathCounts(const char* path) {
  const Config& c = config();
  if (path == nullptr) return false;
  if (path[0] != '/') return true;
  if (std::strncmp(path, "/proc/self/fd/", 14) == 0) return true;
  return c.dir != nullptr && std::strncmp(path, c.dir, c.dirLength) == 0;
}

bool fdCounts(int fd) {
  return fd >= 0 && static_cast<std::size_t>(fd) < config().tracked.size() &&
         config().tracked[static_cast<std::size_t>(fd)];
}

void track(int fd, bool counts) {
  if (fd >= 0 && static_cast<std::size_t>(fd) < config().tracked.size()) {
    config().tracked[static_cast<std::size_t>(fd)] = counts;
  }
}

// Whether this call of `name`, on a file that counts, is the one to fail.
bool failNow(const char* name, bool counts) {
  Config& c = config();
  if (!counts || c.at == 0 ||
      (std::strcmp(c.name.data(), name) != 0 && std::strcmp(c.name.data(), "any") != 0)) {
    return false;
  }
  if (++c.seen != c.at) return false;
  const auto open = real<int (*)(const char*, int, ...)>("open");
  const auto close = real<int (*)(int)>("close");
  if (c.hit != nullptr) {
    const int fd = open(c.hit, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      real<ssize_t (*)(int, const void*, size_t)>("write")(fd, name, std::strlen(name));
      close(fd);
    }
  }
  if (c.poke != nullptr) {
    const int saved = errno;
    const int fd = open(c.poke, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd >= 0) {
      real<ssize_t (*)(int, const void*, size_t)>("write")(fd, "X", 1);
      close(fd);
    }
    errno = saved;
    return false;
  }
  errno = c.error;
  return true;
}

bool atCounts(int dirfd, const char* path) {
  return path != nullptr && (path[0] == '/' ? pathCounts(path) : dirfd == AT_FDCWD || fdCounts(dirfd));
}

mode_t modeOf(int flags, va_list& rest) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(rest, int)) : 0;
}

int opened(int fd, bool counts) {
  track(fd, counts);
  return fd;
}

// open or open64 (`symbol`) of `path`, counted as an open.
int openNamed(const char* symbol, const char* path, int flags, mode_t mode) {
  const bool counts = pathCounts(path);
  if (failNow("open", counts)) return -1;
  return opened(real<int (*)(const char*, int, ...)>(symbol)(path, flags, mode), counts);
}

}  // namespace

// The C library's own declarations name the parameters with reserved names.
// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name)
extern "C" {

int open(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = modeOf(flags, rest);
  va_end(rest);
  return openNamed("open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = modeOf(flags, rest);
  va_end(rest);
  return openNamed("open64", path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = modeOf(flags, rest);
  va_end(rest);
  const bool counts = atCounts(dirfd, path);
  if (failNow("open", counts)) return -1;
  return opened(real<int (*)(int, const char*, int, ...)>("openat")(dirfd, path, flags, mode), counts);
}

int close(int fd) {
  const bool counts = fdCounts(fd);
  track(fd, false);
  const int result = real<int (*)(int)>("close")(fd);
  if (failNow("close", counts)) return -1;
  return result;
}

ssize_t write(int fd, const void* data, size_t size) {
  if (failNow("write", fdCounts(fd))) return -1;
  return real<ssize_t (*)(int, const void*, size_t)>("write")(fd, data, size);
}

ssize_t read(int fd, void* data, size_t size) {
  if (failNow("read", fdCounts(fd))) return -1;
  return real<ssize_t (*)(int, void*, size_t)>("read")(fd, data, size);
}

int fsync(int fd) {
  if (failNow("fsync", fdCounts(fd))) return -1;
  return real<int (*)(int)>("fsync")(fd);
}

int fdatasync(int fd) {
  if (failNow("fsync", fdCounts(fd))) return -1;
  return real<int (*)(int)>("fdatasync")(fd);
}

int fstat(int fd, struct stat* info) {
  if (failNow("stat", fdCounts(fd))) return -1;
  return real<int (*)(int, struct stat*)>("fstat")(fd, info);
}

int fstatat(int dirfd, const char* path, struct stat* info, int flags) {
  if (failNow("stat", atCounts(dirfd, path))) return -1;
  return real<int (*)(int, const char*, struct stat*, int)>("fstatat")(dirfd, path, info, flags);
}

int stat(const char* path, struct stat* info) {
  if (failNow("stat", pathCounts(path))) return -1;
  return real<int (*)(const char*, struct stat*)>("stat")(path, info);
}

int lstat(const char* path, struct stat* info) {
  if (failNow("stat", pathCounts(path))) return -1;
  return real<int (*)(const char*, struct stat*)>("lstat")(path, info);
}

int rename(const char* from, const char* to) {
  if (failNow("rename", pathCounts(from))) return -1;
  return real<int (*)(const char*, const char*)>("rename")(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
  if (failNow("rename", atCounts(fromDir, from))) return -1;
  return real<int (*)(int, const char*, int, const char*)>("renameat")(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  if (failNow("renameat2", atCounts(fromDir, from))) return -1;
  return real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(fromDir, from, toDir, to,
                                                                                  flags);
}

int link(const char* from, const char* to) {
  if (failNow("link", pathCounts(from))) return -1;
  return real<int (*)(const char*, const char*)>("link")(from, to);
}

int unlink(const char* path) {
  if (failNow("unlink", pathCounts(path))) return -1;
  return real<int (*)(const char*)>("unlink")(path);
}

int unlinkat(int dirfd, const char* path, int flags) {
  if (failNow("unlink", atCounts(dirfd, path))) return -1;
  return real<int (*)(int, const char*, int)>("unlinkat")(dirfd, path, flags);
}

int fchmod(int fd, mode_t mode) {
  if (failNow("fchmod", fdCounts(fd))) return -1;
  return real<int (*)(int, mode_t)>("fchmod")(fd, mode);
}

// (struct flock, of fcntl's locks, has nothing to do with it.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
int flock(int fd, int operation) {
  if (failNow("flock", fdCounts(fd))) return -1;
  return real<int (*)(int, int)>("flock")(fd, operation);
}
#pragma GCC diagnostic pop

FILE* fopen(const char* path, const char* mode) {
  const bool counts = pathCounts(path);
  if (failNow("open", counts)) return nullptr;
  FILE* file = real<FILE* (*)(const char*, const char*)>("fopen")(path, mode);
  if (file != nullptr) track(fileno(file), counts);
  return file;
}

FILE* fdopen(int fd, const char* mode) {
  if (failNow("fdopen", fdCounts(fd))) return nullptr;
  return real<FILE* (*)(int, const char*)>("fdopen")(fd, mode);
}

int fseek(FILE* file, long offset, int whence) {
  if (failNow("fseek", fdCounts(fileno(file)))) return -1;
  return real<int (*)(FILE*, long, int)>("fseek")(file, offset, whence);
}

size_t fread(void* data, size_t size, size_t count, FILE* file) {
  if (failNow("fread", fdCounts(fileno(file)))) {
    file->_flags |= _IO_ERR_SEEN;
    return 0;
  }
  return real<size_t (*)(void*, size_t, size_t, FILE*)>("fread")(data, size, count, file);
}

// getc and getc_unlocked take bytes from the stream's buffer, and call this
// to refill it when it is empty: the read it makes is the C library's own,
// which no definition here reaches.
int __uflow(FILE* file) {  // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
  if (failNow("read", fdCounts(fileno(file)))) {
    file->_flags |= _IO_ERR_SEEN;
    return EOF;
  }
  return real<int (*)(FILE*)>("__uflow")(file);
}

// Where getc_unlocked is a function rather than inlined (as a sanitized
// build has it), it refills the buffer within the C library: here, through
// __uflow above, as the inlined one does.
int getc_unlocked(FILE* file) {
  if (file->_IO_read_ptr < file->_IO_read_end) return static_cast<unsigned char>(*file->_IO_read_ptr++);
  return __uflow(file);
}

int fclose(FILE* file) {
  const bool counts = fdCounts(fileno(file));
  track(fileno(file), false);
  const int result = real<int (*)(FILE*)>("fclose")(file);
  if (failNow("fclose", counts)) return EOF;
  return result;
}

}  // extern "C"
// NOLINTEND(readability-inconsistent-declaration-parameter-name)
