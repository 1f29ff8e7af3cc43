#include "files/temp_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>

#include "files/files_internal.h"
#include "files/platform.h"
#include "files/write_through.h"

namespace {

constexpr const char* tempPrefix = ".vorna-";
constexpr const char* tempSuffix = ".tmp";

// What the signal handler removes: at most two temporaries at once (an
// archive, and the copy that becomes its backup). A handler may only touch
// plain memory, so each name is kept in a fixed buffer, and `armed` says
// whether it is valid; `fd` is the temporary's descriptor once it is open.
struct Pending {
  std::array<char, 4096> path{};
  volatile std::sig_atomic_t armed = 0;
  volatile std::sig_atomic_t fd = -1;
};
std::array<Pending, 2> pending;

extern "C" void removeTempAndDie(int signal) {
  for (Pending& slot : pending) {
    if (slot.armed == 0) continue;
    if (slot.fd >= 0) close(slot.fd);
    unlink(slot.path.data());
  }
  // The handler is reset to the default before it runs, so this ends the
  // process by the same signal, as if nothing had been caught.
  std::raise(signal);
}

// Arms slot `slot` of the handler for `path`, or disarms it for an empty one.
void setPending(int slot, const std::string& path) {
  Pending& entry = pending.at(static_cast<std::size_t>(slot));
  entry.armed = 0;
  entry.fd = -1;
  if (path.empty() || path.size() >= entry.path.size()) return;
  std::memcpy(entry.path.data(), path.c_str(), path.size() + 1);
  entry.armed = 1;
}

// A free slot, or -1 when two temporaries are open already.
int freeSlot() {
  for (std::size_t slot = 0; slot < pending.size(); ++slot) {
    if (pending[slot].armed == 0) return static_cast<int>(slot);
  }
  return -1;
}

// This process's temporaries are all called .vorna-<pid>-<random>.tmp. The
// pid alone is not enough: two runs in different pid namespaces (containers
// sharing a volume) can have the same one, and would then take each other's
// files for their own.
const std::string& ownTag() {
  static const std::string tag = [] {
    std::random_device random;
    std::array<char, 48> text{};
    const unsigned long long bits = static_cast<unsigned long long>(random()) << 32u | random();
    std::snprintf(text.data(), text.size(), "%ld-%016llx", static_cast<long>(getpid()), bits);
    return std::string(text.data());
  }();
  return tag;
}

// The two temporaries a process may have at once can lie in one directory.
std::string tempNameFor(const std::string& target, int slot) {
  const std::size_t slash = target.find_last_of(platform::pathSeparators);
  const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  std::string name = dir;
  name.append(tempPrefix).append(ownTag());
  if (slot != 0) name.append("-").append(std::to_string(slot));
  return name.append(tempSuffix);
}

int isLowerHex(int c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ? 1 : 0; }

// Exactly the names tempNameFor gives, .vorna-<pid>-<16 hex digits>, maybe
// -<digit>, then .tmp, and .vorna-<pid>.tmp, which leftovers made without
// the random part carry. A user's own .vorna-notes.tmp is none of ours.
bool looksLikeTemp(const char* name) {
  if (std::strncmp(name, tempPrefix, std::strlen(tempPrefix)) != 0) return false;
  const char* at = name + std::strlen(tempPrefix);
  const auto run = [&at](int (*kind)(int)) {
    const char* start = at;
    while (kind(static_cast<unsigned char>(*at)) != 0) ++at;
    return static_cast<std::size_t>(at - start);
  };
  if (run(isdigit) == 0) return false;
  if (*at == '-' && (++at, run(isLowerHex) != 16)) return false;
  if (*at == '-' && (++at, run(isdigit) != 1)) return false;
  return std::strcmp(at, tempSuffix) == 0;
}

// Removes every temporary in `dir`, whoever left it.
void removeTempsIn(const std::string& dir) {
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) return;
  const std::string prefix = dir == "." ? "" : dir + "/";
  while (const dirent* entry = readdir(listing)) {
    if (looksLikeTemp(entry->d_name)) unlink((prefix + entry->d_name).c_str());
  }
  closedir(listing);
}

// Creates this process's temporary at `path`. O_EXCL and O_NOFOLLOW make
// sure the file written is a fresh one of ours; a file already there with our
// random name can only be a leftover of our own.
// Readable by its owner alone while it is written: it gets its target's mode
// only when it is committed.
int createFresh(const std::string& path) {
  int fd = open(path.c_str(), platform::createFlags, 0600);
  if (fd < 0 && errno == EEXIST && unlink(path.c_str()) == 0) {
    fd = open(path.c_str(), platform::createFlags, 0600);
  }
  return fd;
}

void closeAndForget(TempFile& temp) {
  forgetTemp(temp);
  if (temp.fd >= 0) close(temp.fd);
  temp.fd = -1;
}

}  // namespace

void forgetTemp(TempFile& temp) {
  if (temp.slot >= 0) setPending(temp.slot, "");
  temp.slot = -1;
}

bool closeTemp(TempFile& temp) {
  if (temp.slot >= 0) pending.at(static_cast<std::size_t>(temp.slot)).fd = -1;
  const bool closed = temp.fd < 0 || close(temp.fd) == 0;
  temp.fd = -1;
  return closed;
}

void installTempCleanup() { platform::catchCleanupSignals(removeTempAndDie); }

void removeStaleTemps(const std::string& dir) { platform::clearLeftoversAndHold(dir, removeTempsIn); }

bool isTempName(const std::string& name) { return looksLikeTemp(name.c_str()); }

bool reserveTempBeside(const std::string& target, TempFile& temp) {
  temp.target = target;
  temp.fd = -1;
  temp.slot = freeSlot();
  if (temp.slot < 0) {
    errno = EMFILE;
    return false;
  }
  temp.path = tempNameFor(target, temp.slot);
  setPending(temp.slot, temp.path);
  return true;
}

bool createTempBeside(const std::string& target, TempFile& temp) {
  // Armed before the file exists, so that no instant leaves it unguarded.
  if (!reserveTempBeside(target, temp)) return false;
  temp.fd = createFresh(temp.path);
  if (temp.fd < 0) {
    const int error = errno;
    forgetTemp(temp);
    errno = error;
    return false;
  }
  pending.at(static_cast<std::size_t>(temp.slot)).fd = temp.fd;
  return true;
}

bool writeTemp(TempFile& temp, const void* data, std::size_t size) { return writeAll(temp.fd, data, size); }

void discardTemp(TempFile& temp) {
  // Created and not yet committed: open, or closed by a finish that failed.
  const bool existed = temp.fd >= 0 || temp.slot >= 0;
  closeAndForget(temp);
  if (existed) unlink(temp.path.c_str());
}
