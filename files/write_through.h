#pragma once
// Writing to a descriptor whole, and writing through a name that is no
// regular file (a symlink, a FIFO, a device), which a temporary renamed over
// it would replace rather than write.
//
// vorna-unpack, for an N.png that is no regular file (convert/convert_pic.cpp):
//   fd = openThrough("N.png")         never waits: a FIFO nothing reads fails
//   fstat(fd, ...)                    the archive itself, or a read-only file,
//                                     is refused and closed
//   writeThroughAll(fd, png, size)    once the image is made (a regular file
//                                     behind a link is emptied just before)
//   close(fd); N.png is removed if the image could not be made or written
//
// vorna-pack writes nothing through: an output that is no regular file is
// refused before any work. writeAll is the plain write beneath temporaries
// and backups (temp_file.h, backup.h).
//
// Error handling: openThrough returns -1, writeThroughAll and writeAll
// false, with errno set. Nothing here prints.

#include <cstddef>
#include <string>

// Opens `path` for writing through (created if missing, not truncated) in
// binary mode, without waiting; a descriptor, or -1. A FIFO that no one
// reads is refused (ENXIO).
int openThrough(const std::string& path);

// Writes all of `data` to a descriptor from openThrough: waits while a FIFO
// is full and read, fails (EPIPE) once no one reads it. False on any failure.
bool writeThroughAll(int fd, const void* data, std::size_t size);

// Writes all of `data` to `fd`. False on any failure.
bool writeAll(int fd, const void* data, std::size_t size);
