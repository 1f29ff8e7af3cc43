/*
 * Writes a buffer to a descriptor in full: writeAll loops plain writes over short and interrupted
 * results, while openThrough and writeThroughAll hand the opening without waiting and the writing
 * through a non-regular path to the platform code.
 */
#include "files/write_through.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "files/platform.h"

int openThrough(const std::string& path) { return open(path.c_str(), platform::throughFlags, 0666); }

bool writeThroughAll(int fd, const void* data, std::size_t size) {
  return platform::writeWaiting(fd, data, size);
}

bool writeAll(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    // Windows' write takes an unsigned int: at most 1 GiB at a time.
    const auto chunk = static_cast<unsigned>(std::min<std::size_t>(size, std::size_t{1} << 30));
    // For example, 3 GiB goes out as three 1 GiB writes, or more if any write is short.
    const auto written = write(fd, bytes, chunk);
    if (written < 0 && errno == EINTR) continue;
    // A zero-byte write is failure too, since retrying it could loop forever.
    if (written <= 0) return false;
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}
