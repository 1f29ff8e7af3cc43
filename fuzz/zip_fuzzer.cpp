// Fuzz target: an arbitrary byte string as a zip dropped on the web page,
// through ZipReader::open and a read of every entry it lists.
//
// An input that starts with "PK", as zips do, is read as it is. Any other is
// a recipe for a zip that ZipWriter writes, which is then read: its files,
// each a byte n (the name's length, n mod 32; with bit 7 set the bytes
// written so far are taken out after the file), n bytes of name (each a
// printable ASCII character: ' ' + b mod 95), 2 bytes of length L
// (little-endian, mod 2048) and L bytes of content, as far as the input
// goes; and its last 4 bytes, when it has more than 4, a damage done to the
// zip written: when byte 3 is 1 mod 4, the zip's byte at the position bytes
// 0 and 1 give (little-endian, mod the zip's size) xored with byte 2 (or 1,
// for 0); when it is 2 mod 4, the zip cut at that position.
//
// Besides not crashing (the sanitizers watch every access) and staying
// within libFuzzer's bounds on memory and time (scripts/fuzz), each input
// must satisfy:
//   - a zip or an entry refused has a reason;
//   - the bounds hold: no more entries listed than allowed, every entry read
//     has the size its entry declares and no more than one entry's bound,
//     and all of them read together stay within the budget the zip's size
//     gives. The reader is given small bounds, so that a bomb costs little;
//   - a zip that ZipWriter wrote reads back as it was written: the same
//     entries in the same order, with their paths, names, folder marks,
//     sizes and contents. Unless an entry holds, within the zip's last
//     64 KiB, the end of a zip64 zip that minizip would read in place of the
//     zip's own (ZipWriter writes no zip64 end): then it is refused;
//   - damaged in one byte or cut, it is refused, or lists as many entries
//     and each entry read has the content written (only what no reader
//     looks at, the names among them, may have changed).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "web/page_zip.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "zip_fuzzer: %s\n", why.c_str());
  std::abort();
}

constexpr ZipBounds bounds{std::size_t{1} << 17, std::uint64_t{64} << 10, std::uint64_t{256} << 10, 16};

struct File {
  std::string name;
  Bytes content;
};

struct Damage {
  enum { none, changed, cut } kind = none;
  std::size_t at = 0;
  std::uint8_t mask = 0;
};

// The zip a recipe describes, written by ZipWriter, and its files.
Bytes writeRecipe(const std::uint8_t* data, std::size_t size, std::vector<File>& files, Damage& damage) {
  std::size_t end = size;
  if (size > 4) {
    end -= 4;
    const std::uint8_t* last = data + end;
    damage.kind = last[3] % 4 == 1 ? Damage::changed : last[3] % 4 == 2 ? Damage::cut : Damage::none;
    damage.at = last[0] | std::size_t{last[1]} << 8;
    damage.mask = last[2] != 0 ? last[2] : 1;
  }
  ZipWriter writer(ZipTime{2024, 2, 29, 23, 59, 58});
  Bytes zip;
  const auto take = [&writer, &zip] {
    const Bytes piece = writer.takeWritten();
    zip.insert(zip.end(), piece.begin(), piece.end());
  };
  for (std::size_t at = 0; at < end;) {
    const std::uint8_t head = data[at++];
    File file;
    for (std::size_t k = 0; k < head % 32u && at < end; ++k) {
      file.name.push_back(static_cast<char>(' ' + data[at++] % 95));
    }
    std::size_t length = 0;
    for (int k = 0; k < 2 && at < end; ++k) length |= std::size_t{data[at++]} << (8 * k);
    length = std::min(length % 2048, end - at);
    file.content.assign(data + at, data + at + length);
    at += length;
    if (!writer.add(file.name, file.content.data(), file.content.size())) {
      fail("ZipWriter cannot add \"" + file.name + "\"");
    }
    if ((head & 0x80u) != 0) take();
    files.push_back(std::move(file));
  }
  if (!writer.finish()) fail("ZipWriter cannot finish");
  take();
  return zip;
}

// Every entry read, each checked against the bounds; the contents of those
// read, by entry (empty for one refused, with `refused` set).
std::vector<Bytes> readAll(ZipReader& reader, std::size_t zipSize, std::vector<bool>& refused) {
  std::vector<Bytes> contents;
  std::uint64_t total = 0;
  const std::vector<ZipReader::Entry>& entries = reader.entries();
  if (entries.size() > bounds.entries) fail("more entries listed than allowed");
  for (std::size_t k = 0; k < entries.size(); ++k) {
    Bytes out;
    std::string error;
    const bool read = reader.read(k, out, error);
    refused.push_back(!read);
    if (!read && error.empty()) fail("entry " + std::to_string(k) + " refused without a reason");
    if (read) {
      if (out.size() != entries[k].size) fail("entry " + std::to_string(k) + " is not the size it declares");
      if (out.size() > bounds.entryBytes) fail("entry " + std::to_string(k) + " past its bound");
      total += out.size();
      if (total > bounds.unpackedBytes + bounds.unpackedRatio * zipSize) fail("past the budget");
    }
    contents.push_back(std::move(out));
  }
  return contents;
}

std::string lastPart(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::uint64_t little(const std::uint8_t* bytes, int count) {
  std::uint64_t value = 0;
  for (int k = count; k-- > 0;) value = value << 8 | bytes[k];
  return value;
}

// Whether minizip would read a zip64 end in the zip: where it looks (the
// last 64 KiB), the last zip64 locator, if it lies whole past the zip's
// first byte, names disk 0 of 1 and points at a zip64 end record.
bool holdsZip64End(const Bytes& zip) {
  const std::size_t from = zip.size() > 0xFFFF ? zip.size() - 0xFFFF : 0;
  for (std::size_t at = zip.size() >= 4 ? zip.size() - 3 : 0; at-- > from;) {
    if (std::memcmp(&zip[at], "PK\6\7", 4) != 0) continue;
    if (at == 0 || zip.size() - at < 20 || little(&zip[at + 4], 4) != 0 || little(&zip[at + 16], 4) != 1) {
      return false;
    }
    const std::uint64_t record = little(&zip[at + 8], 8);
    return record + 4 <= zip.size() && std::memcmp(&zip[record], "PK\6\6", 4) == 0;
  }
  return false;
}

void checkAsWritten(const Bytes& zip, const std::vector<File>& files) {
  ZipReader reader(bounds);
  std::string error;
  if (!reader.open(zip.data(), zip.size(), error)) {
    if (holdsZip64End(zip) && !error.empty()) return;
    fail("a zip written is refused: " + error);
  }
  std::vector<bool> refused;
  const std::vector<Bytes> contents = readAll(reader, zip.size(), refused);
  const std::vector<ZipReader::Entry>& entries = reader.entries();
  if (entries.size() != files.size()) fail("a zip written lists other entries");
  for (std::size_t k = 0; k < files.size(); ++k) {
    const ZipReader::Entry& entry = entries[k];
    const std::string& name = files[k].name;
    const bool folder = !name.empty() && (name.back() == '/' || name.back() == '\\');
    if (entry.path != name || entry.name != lastPart(name) || entry.folder != folder) {
      fail("entry " + std::to_string(k) + " is named \"" + entry.path + "\", not \"" + name + "\"");
    }
    if (entry.size != files[k].content.size() || refused[k] || contents[k] != files[k].content) {
      fail("entry " + std::to_string(k) + " does not read back as written");
    }
  }
}

void checkDamaged(const Bytes& zip, const std::vector<File>& files) {
  ZipReader reader(bounds);
  std::string error;
  if (!reader.open(zip.data(), zip.size(), error)) {
    if (error.empty()) fail("a damaged zip refused without a reason");
    return;
  }
  if (reader.entries().size() != files.size()) fail("a damaged zip lists another number of entries");
  std::vector<bool> refused;
  const std::vector<Bytes> contents = readAll(reader, zip.size(), refused);
  for (std::size_t k = 0; k < files.size(); ++k) {
    if (!refused[k] && contents[k] != files[k].content) {
      fail("entry " + std::to_string(k) + " of a damaged zip reads as something else");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size >= 2 && data[0] == 'P' && data[1] == 'K') {
    ZipReader reader(bounds);
    std::string error;
    if (!reader.open(data, size, error)) {
      if (error.empty()) fail("refused without a reason");
      return 0;
    }
    std::vector<bool> refused;
    readAll(reader, size, refused);
    return 0;
  }
  std::vector<File> files;
  Damage damage;
  Bytes zip = writeRecipe(data, size, files, damage);
  checkAsWritten(zip, files);
  if (damage.kind == Damage::none || zip.empty()) return 0;
  const std::size_t at = damage.at % zip.size();
  if (damage.kind == Damage::changed) {
    zip[at] ^= damage.mask;
  } else {
    zip.resize(at);
  }
  checkDamaged(zip, files);
  return 0;
}
