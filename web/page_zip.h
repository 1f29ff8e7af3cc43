#pragma once

// Zips for the web page, through minizip (the zip code that comes with
// zlib's sources), held in memory: a zip of stored PNGs written a piece at a
// time, so that the page never needs the whole of it at once, and a zip read
// with bounds, so that whatever a zip declares, it is taken or refused within
// a bounded amount of memory and time.
//
// Calling sequence, writing: ZipWriter writer(time); then writer.add(name,
// bytes) for each file, taking the finished bytes out with takeWritten()
// whenever it suits; writer.finish() and a last takeWritten(). Reading:
// reader.open(bytes) lists the entries, or reader.start(bytes) and then
// reader.list(most) until reader.listed(), a slice at a time;
// reader.read(index, out) unpacks one.
//
// Error handling: each call returns false when it fails; `error` (for the
// reader) says why in words the page shows after the zip's name.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Local time, as a zip entry stores it.
struct ZipTime {
  int year = 1980;  // 1980..2107
  int month = 1;    // 1..12
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

class ZipWriter {
 public:
  explicit ZipWriter(const ZipTime& time);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Adds a file, stored as it is (PNGs are compressed already), with its
  // CRC-32 and the writer's time.
  bool add(const std::string& name, const std::uint8_t* data, std::size_t size);
  // Writes the central directory: the zip is whole.
  bool finish();
  // The bytes written since the last call, which will not change again.
  std::vector<std::uint8_t> takeWritten();

  struct Sink;

 private:
  std::unique_ptr<Sink> sink_;
  void* zip_ = nullptr;
  ZipTime time_;
};

// What a zip may cost to read: entries in all, bytes one entry unpacks to
// (more than any pic's PNG can be), and bytes all of them unpack to, beyond
// `unpackedRatio` times the zip's own size. The page reads with these; the
// fuzz target, with bounds small enough that a bomb costs it little.
struct ZipBounds {
  std::size_t entries = std::size_t{1} << 17;
  std::uint64_t entryBytes = std::uint64_t{8} << 20;
  std::uint64_t unpackedBytes = std::uint64_t{64} << 20;
  std::uint64_t unpackedRatio = 16;
};

class ZipReader {
 public:
  struct Entry {
    std::string path;  // as stored, folders included
    std::string name;  // the last part of the path: the file's own name
    std::uint64_t size = 0;
    std::uint32_t crc = 0;  // the CRC-32 it declares, which read() checks
    bool folder = false;
  };

  explicit ZipReader(const ZipBounds& bounds = {});
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  // Reads the zip's list of entries from `data`, which must stay valid while
  // the reader is used. False, with `error` set, for what is no zip or a
  // damaged one, or for more entries than any archive's PNGs need. The data
  // must be the zip alone: its end record ends it, and its list of files
  // ends where that record starts. So nothing before or after a zip is read
  // as a zip, and a zip damaged at its end is refused, never read through a
  // zip that one of its entries holds.
  bool open(const std::uint8_t* data, std::size_t size, std::string& error);
  // open() in parts: start reads the end of the zip, where it says how many
  // entries it has (declared()); each list() reads up to `most` more of
  // them, until listed(). False, with `error` set, as open().
  bool start(const std::uint8_t* data, std::size_t size, std::string& error);
  std::size_t declared() const { return declared_; }
  bool list(std::size_t most, std::string& error);
  bool listed() const { return listed_; }
  const std::vector<Entry>& entries() const { return entries_; }
  // Unpacks entry `index` into `out`, its CRC checked. False, with `error`
  // set, for a damaged or encrypted entry, or one that unpacks to more than
  // the bounds allow.
  bool read(std::size_t index, std::vector<std::uint8_t>& out, std::string& error);

  struct Source;

 private:
  ZipBounds bounds_;
  std::unique_ptr<Source> source_;
  void* zip_ = nullptr;
  std::vector<Entry> entries_;
  // Where each entry is in the list of files, and whether it is encrypted.
  struct Place {
    std::uint64_t position;
    bool encrypted;
  };
  std::vector<Place> places_;
  std::size_t declared_ = 0;
  int status_ = 0;  // minizip's, at the entry to list next
  bool listed_ = false;
  std::vector<char> name_;         // room for an entry's name
  std::uint64_t firstListed_ = 0;  // where the end record says the list starts
  std::uint64_t unpacked_ = 0;
};
