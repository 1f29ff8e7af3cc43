#include "web/page_zip.h"

#include <unzip.h>
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <optional>

// The bytes a writer has made: those taken out already are gone, so only
// the rest can still be written over. minizip goes back to an entry's local
// header once its data is written, never further.
struct ZipWriter::Sink {
  std::vector<std::uint8_t> held;  // from `taken` on
  std::uint64_t taken = 0;
  std::uint64_t at = 0;
  bool failed = false;
};

// A zip's bytes in memory, as minizip reads a file.
struct ZipReader::Source {
  const std::uint8_t* data = nullptr;
  std::uint64_t size = 0;
  std::uint64_t at = 0;
};

namespace {

// minizip's file functions over a Sink or a Source: `opaque` is the object,
// and the "file" it opens is that object too.
voidpf ZCALLBACK openObject(voidpf opaque, const void* /*name*/, int /*mode*/) { return opaque; }
int ZCALLBACK closeObject(voidpf /*opaque*/, voidpf /*stream*/) { return 0; }

uLong ZCALLBACK writeToSink(voidpf /*opaque*/, voidpf stream, const void* data, uLong size) {
  auto& sink = *static_cast<ZipWriter::Sink*>(stream);
  if (sink.at < sink.taken) {
    sink.failed = true;
    return 0;
  }
  const auto from = static_cast<std::size_t>(sink.at - sink.taken);
  if (sink.held.size() < from + size) sink.held.resize(from + size);
  std::memcpy(sink.held.data() + from, data, size);
  sink.at += size;
  return size;
}

uLong ZCALLBACK readNothing(voidpf /*opaque*/, voidpf /*stream*/, void* /*data*/, uLong /*size*/) {
  return 0;
}

ZPOS64_T ZCALLBACK tellSink(voidpf /*opaque*/, voidpf stream) {
  return static_cast<ZipWriter::Sink*>(stream)->at;
}

long ZCALLBACK seekSink(voidpf /*opaque*/, voidpf stream, ZPOS64_T offset, int origin) {
  auto& sink = *static_cast<ZipWriter::Sink*>(stream);
  const std::uint64_t end = sink.taken + sink.held.size();
  const std::uint64_t base = origin == ZLIB_FILEFUNC_SEEK_SET   ? 0
                             : origin == ZLIB_FILEFUNC_SEEK_CUR ? sink.at
                                                                : end;
  if (base + offset < sink.taken || base + offset > end) return -1;
  sink.at = base + offset;
  return 0;
}

int ZCALLBACK sinkError(voidpf /*opaque*/, voidpf stream) {
  return static_cast<ZipWriter::Sink*>(stream)->failed ? 1 : 0;
}

uLong ZCALLBACK readSource(voidpf /*opaque*/, voidpf stream, void* out, uLong size) {
  auto& source = *static_cast<ZipReader::Source*>(stream);
  const std::uint64_t left = source.at < source.size ? source.size - source.at : 0;
  const auto count = static_cast<uLong>(std::min<std::uint64_t>(left, size));
  // An empty zip has no data at all: memcpy may not be given its null pointer.
  if (count > 0) std::memcpy(out, source.data + source.at, count);
  source.at += count;
  return count;
}

uLong ZCALLBACK writeNothing(voidpf /*opaque*/, voidpf /*stream*/, const void* /*data*/, uLong /*size*/) {
  return 0;
}

ZPOS64_T ZCALLBACK tellSource(voidpf /*opaque*/, voidpf stream) {
  return static_cast<ZipReader::Source*>(stream)->at;
}

long ZCALLBACK seekSource(voidpf /*opaque*/, voidpf stream, ZPOS64_T offset, int origin) {
  auto& source = *static_cast<ZipReader::Source*>(stream);
  const std::uint64_t base = origin == ZLIB_FILEFUNC_SEEK_SET   ? 0
                             : origin == ZLIB_FILEFUNC_SEEK_CUR ? source.at
                                                                : source.size;
  if (base + offset > source.size) return -1;
  source.at = base + offset;
  return 0;
}

int ZCALLBACK noError(voidpf /*opaque*/, voidpf /*stream*/) { return 0; }

std::uint64_t little(const std::uint8_t* bytes, int count) {
  std::uint64_t value = 0;
  for (int k = count; k-- > 0;) value = value << 8 | bytes[k];
  return value;
}

// The last place `signature` starts within the end of a zip that minizip
// searches for its end records (the last 64 KiB), or none. (Found forward,
// from one "P" to the next: memchr passes over the rest at the speed of
// memory.)
std::optional<std::size_t> lastSignature(const std::uint8_t* data, std::size_t size, const char* signature) {
  constexpr std::size_t searched = 0xFFFF;
  if (size < 4) return std::nullopt;
  std::optional<std::size_t> last;
  const std::uint8_t* end = data + size - 3;  // past the last place a signature can start
  for (const std::uint8_t* at = data + (size > searched ? size - searched : 0);
       (at = static_cast<const std::uint8_t*>(std::memchr(at, 'P', static_cast<std::size_t>(end - at)))) !=
       nullptr;
       ++at) {
    if (std::memcmp(at, signature, 4) == 0) last = static_cast<std::size_t>(at - data);
  }
  return last;
}

// What the zip's end declares: its entries, and where its list of files
// starts.
struct ZipEnd {
  std::uint64_t entries = 0;
  std::uint64_t list = 0;
};

constexpr std::size_t locator = 20;

// The zip64 locator minizip reads, when there is one: the last, if it is
// whole, names disk 0 of 1 and points at a zip64 end record. (minizip takes
// one at the very start for none.)
std::optional<std::size_t> zip64Locator(const std::uint8_t* data, std::size_t size) {
  const std::optional<std::size_t> at = lastSignature(data, size, "PK\6\7");
  if (!at || *at == 0 || size - *at < locator || little(data + *at + 4, 4) != 0 ||
      little(data + *at + 16, 4) != 1) {
    return std::nullopt;
  }
  const std::uint64_t record = little(data + *at + 8, 8);
  if (size < 4 || record > size - 4 || std::memcmp(data + record, "PK\6\6", 4) != 0) return std::nullopt;
  return at;
}

// The end of a zip that is the data alone, as minizip will read it: the
// last end record, which must end the data with the comment it declares;
// before it, when minizip will read a zip64 end, the locator minizip reads
// and the zip64 record that it points to. The list of files must end where
// the record minizip reads starts.
std::optional<ZipEnd> zipEnd(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t record = 22;
  constexpr std::size_t record64 = 56;
  const std::optional<std::size_t> at = lastSignature(data, size, "PK\5\6");
  if (!at || size - *at < record || size - *at - record != little(data + *at + 20, 2)) return std::nullopt;
  const std::optional<std::size_t> locatorAt = zip64Locator(data, size);
  ZipEnd end;
  std::uint64_t listSize = 0;
  std::uint64_t endStart = *at;
  if (locatorAt) {
    if (*locatorAt + locator != *at) return std::nullopt;
    endStart = little(data + *locatorAt + 8, 8);
    if (endStart > *locatorAt || *locatorAt - endStart < record64) return std::nullopt;
    end.entries = little(data + endStart + 32, 8);
    end.list = little(data + endStart + 48, 8);
    listSize = little(data + endStart + 40, 8);
  } else {
    end.entries = little(data + *at + 10, 2);
    end.list = little(data + *at + 16, 4);
    listSize = little(data + *at + 12, 4);
  }
  if (end.list > endStart || endStart - end.list != listSize) return std::nullopt;
  return end;
}

std::string lastPart(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

ZipWriter::ZipWriter(const ZipTime& time) : sink_(std::make_unique<Sink>()), time_(time) {
  zlib_filefunc64_def functions{openObject, readNothing, writeToSink, tellSink,
                                seekSink,   closeObject, sinkError,   sink_.get()};
  zip_ = zipOpen2_64("", APPEND_STATUS_CREATE, nullptr, &functions);
}

ZipWriter::~ZipWriter() {
  if (zip_ != nullptr) zipClose(zip_, nullptr);
}

bool ZipWriter::add(const std::string& name, const std::uint8_t* data, std::size_t size) {
  if (zip_ == nullptr) return false;
  zip_fileinfo info{};
  // (Field by field: minizip's versions differ in the fields' types.)
  using Field = decltype(info.tmz_date.tm_sec);
  info.tmz_date.tm_sec = static_cast<Field>(time_.second);
  info.tmz_date.tm_min = static_cast<Field>(time_.minute);
  info.tmz_date.tm_hour = static_cast<Field>(time_.hour);
  info.tmz_date.tm_mday = static_cast<Field>(time_.day);
  info.tmz_date.tm_mon = static_cast<Field>(time_.month - 1);
  info.tmz_date.tm_year = static_cast<Field>(time_.year);
  // Stored: method 0, and so no level.
  if (zipOpenNewFileInZip64(zip_, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0) != ZIP_OK) {
    return false;
  }
  const bool written = zipWriteInFileInZip(zip_, data, static_cast<unsigned>(size)) == ZIP_OK;
  return zipCloseFileInZip(zip_) == ZIP_OK && written && !sink_->failed;
}

bool ZipWriter::finish() {
  if (zip_ == nullptr) return false;
  const bool closed = zipClose(zip_, nullptr) == ZIP_OK;
  zip_ = nullptr;
  return closed && !sink_->failed;
}

std::vector<std::uint8_t> ZipWriter::takeWritten() {
  // Everything up to where the writer stands is final once an entry is
  // closed; what lies beyond (nothing, between entries) stays.
  const auto done = static_cast<std::size_t>(sink_->at - sink_->taken);
  std::vector<std::uint8_t> out(sink_->held.begin(), sink_->held.begin() + static_cast<long>(done));
  sink_->held.erase(sink_->held.begin(), sink_->held.begin() + static_cast<long>(done));
  sink_->taken = sink_->at;
  return out;
}

ZipReader::ZipReader(const ZipBounds& bounds) : bounds_(bounds), source_(std::make_unique<Source>()) {}

ZipReader::~ZipReader() {
  if (zip_ != nullptr) unzClose(zip_);
}

bool ZipReader::open(const std::uint8_t* data, std::size_t size, std::string& error) {
  return start(data, size, error) && list(bounds_.entries + 1, error);
}

bool ZipReader::start(const std::uint8_t* data, std::size_t size, std::string& error) {
  *source_ = Source{data, size, 0};
  zlib_filefunc64_def functions{openObject, readSource,  writeNothing, tellSource,
                                seekSource, closeObject, noError,      source_.get()};
  const std::optional<ZipEnd> end = zipEnd(data, size);
  zip_ = end ? unzOpen2_64("", &functions) : nullptr;
  // (minizip takes an end record found at the very start for none found,
  // and so refuses a zip of no files, its end record alone.)
  if (zip_ == nullptr && end && end->entries == 0 && size == 22 + little(data + 20, 2)) {
    listed_ = true;
    return true;
  }
  if (zip_ == nullptr) {
    error = "is not a zip file, or it is damaged (its list of files cannot be read)";
    return false;
  }
  const std::string unreadable = "is a damaged zip file (its list of files cannot be read)";
  unz_global_info64 global{};
  // minizip must have read the end found: the same entries, and (below) the
  // first in the list where the end says.
  if (unzGetGlobalInfo64(zip_, &global) != UNZ_OK || global.number_entry != end->entries) {
    error = unreadable;
    return false;
  }
  if (global.number_entry > bounds_.entries) {
    error = "lists " + std::to_string(global.number_entry) + " files, more than any archive's PNGs need";
    return false;
  }
  declared_ = static_cast<std::size_t>(global.number_entry);
  firstListed_ = end->list;
  name_.resize(256);
  status_ = unzGoToFirstFile(zip_);
  listed_ = status_ == UNZ_END_OF_LIST_OF_FILE;
  return true;
}

bool ZipReader::list(std::size_t most, std::string& error) {
  for (std::size_t k = 0; k < most && !listed_; ++k) {
    unz_file_info64 info{};
    // The name is read with the rest, into room enough for most names.
    if (status_ == UNZ_OK) {
      status_ = unzGetCurrentFileInfo64(zip_, &info, name_.data(), static_cast<uLong>(name_.size()), nullptr,
                                        0, nullptr, 0);
    }
    if (status_ == UNZ_OK && info.size_filename >= name_.size()) {
      name_.resize(info.size_filename + 1);
      status_ = unzGetCurrentFileInfo64(zip_, &info, name_.data(), static_cast<uLong>(name_.size()), nullptr,
                                        0, nullptr, 0);
    }
    unz64_file_pos position{};
    if (status_ != UNZ_OK || unzGetFilePos64(zip_, &position) != UNZ_OK ||
        entries_.size() >= bounds_.entries) {
      error = "is a damaged zip file (its list of files ends early)";
      return false;
    }
    if (entries_.empty() && position.pos_in_zip_directory != firstListed_) {
      error = "is a damaged zip file (its list of files cannot be read)";
      return false;
    }
    Entry entry;
    entry.path.assign(name_.data(), info.size_filename);
    entry.folder = !entry.path.empty() && (entry.path.back() == '/' || entry.path.back() == '\\');
    entry.name = lastPart(entry.path);
    entry.size = info.uncompressed_size;
    entry.crc = static_cast<std::uint32_t>(info.crc);
    entries_.push_back(entry);
    places_.push_back(Place{position.pos_in_zip_directory, (info.flag & 1U) != 0});
    // minizip takes a count of 65,535 for one that overflowed and reads on
    // past the last entry: the list ends where the zip's end says.
    status_ = entries_.size() == declared_ ? UNZ_END_OF_LIST_OF_FILE : unzGoToNextFile(zip_);
    listed_ = status_ == UNZ_END_OF_LIST_OF_FILE;
  }
  return true;
}

bool ZipReader::read(std::size_t index, std::vector<std::uint8_t>& out, std::string& error) {
  out.clear();
  const Entry& entry = entries_.at(index);
  const Place& place = places_.at(index);
  unz64_file_pos position{place.position, index};
  if (unzGoToFilePos64(zip_, &position) != UNZ_OK) {
    error = entry.path + ": is damaged";
    return false;
  }
  const std::uint64_t budget = bounds_.unpackedBytes + bounds_.unpackedRatio * source_->size;
  if (place.encrypted) {
    error = entry.path + ": is encrypted";
    return false;
  }
  if (entry.size > bounds_.entryBytes) {
    error =
        entry.path + ": would unpack to " + std::to_string(entry.size) + " bytes, more than any pic's PNG";
    return false;
  }
  // What the zip declares it unpacks to is what it must unpack to (minizip
  // gives no more, and less is damage): a bomb is refused before the entry
  // that would pass the budget is read at all.
  if (entry.size > budget - std::min(unpacked_, budget)) {
    error = entry.path + ": the zip unpacks to far more than its size: a zip bomb";
    return false;
  }
  if (unzOpenCurrentFile(zip_) != UNZ_OK) {
    error = entry.path + ": is damaged, or packed in a way this page cannot unpack";
    return false;
  }
  // Straight into its place, which the size declared (within the bounds)
  // sizes once.
  out.resize(static_cast<std::size_t>(entry.size));
  std::size_t at = 0;
  int got = 0;
  while (at < out.size() &&
         (got = unzReadCurrentFile(zip_, out.data() + at, static_cast<unsigned>(out.size() - at))) > 0) {
    at += static_cast<std::size_t>(got);
  }
  out.resize(at);
  unpacked_ += at;
  // Once the size declared is read whole, closing checks the CRC.
  const int closed = unzCloseCurrentFile(zip_);
  if (got < 0 || closed == UNZ_CRCERROR || closed != UNZ_OK || at != entry.size) {
    error = entry.path + (closed == UNZ_CRCERROR ? ": is damaged (its CRC is wrong)" : ": is damaged");
  } else {
    return true;
  }
  out.clear();
  return false;
}
