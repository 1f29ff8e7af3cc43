#include "web/page_zip.h"

#include <unzip.h>
#include <zip.h>

#include <algorithm>
#include <cstring>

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
  std::memcpy(out, source.data + source.at, count);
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

ZipReader::ZipReader() : source_(std::make_unique<Source>()) {}

ZipReader::~ZipReader() {
  if (zip_ != nullptr) unzClose(zip_);
}

bool ZipReader::open(const std::uint8_t* data, std::size_t size, std::string& error) {
  return start(data, size, error) && list(mostZipEntries + 1, error);
}

bool ZipReader::start(const std::uint8_t* data, std::size_t size, std::string& error) {
  *source_ = Source{data, size, 0};
  zlib_filefunc64_def functions{openObject, readSource,  writeNothing, tellSource,
                                seekSource, closeObject, noError,      source_.get()};
  zip_ = unzOpen2_64("", &functions);
  if (zip_ == nullptr) {
    error = "is not a zip file, or it is damaged (its list of files cannot be read)";
    return false;
  }
  unz_global_info64 global{};
  if (unzGetGlobalInfo64(zip_, &global) != UNZ_OK) {
    error = "is a damaged zip file (its list of files cannot be read)";
    return false;
  }
  if (global.number_entry > mostZipEntries) {
    error = "lists " + std::to_string(global.number_entry) + " files, more than any archive's PNGs need";
    return false;
  }
  declared_ = static_cast<std::size_t>(global.number_entry);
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
      status_ = unzGetCurrentFileInfo64(zip_, &info, name_.data(), static_cast<uLong>(name_.size()), nullptr, 0,
                                        nullptr, 0);
    }
    if (status_ == UNZ_OK && info.size_filename >= name_.size()) {
      name_.resize(info.size_filename + 1);
      status_ = unzGetCurrentFileInfo64(zip_, &info, name_.data(), static_cast<uLong>(name_.size()), nullptr, 0,
                                        nullptr, 0);
    }
    unz64_file_pos position{};
    if (status_ != UNZ_OK || unzGetFilePos64(zip_, &position) != UNZ_OK || entries_.size() >= mostZipEntries) {
      error = "is a damaged zip file (its list of files ends early)";
      return false;
    }
    Entry entry;
    entry.path.assign(name_.data(), info.size_filename);
    entry.folder = !entry.path.empty() && (entry.path.back() == '/' || entry.path.back() == '\\');
    entry.name = lastPart(entry.path);
    entry.size = info.uncompressed_size;
    entry.crc = static_cast<std::uint32_t>(info.crc);
    entries_.push_back(entry);
    places_.push_back({position.pos_in_zip_directory, (info.flag & 1U) != 0});
    status_ = unzGoToNextFile(zip_);
    listed_ = status_ == UNZ_END_OF_LIST_OF_FILE;
  }
  return true;
}

bool ZipReader::read(std::size_t index, std::vector<std::uint8_t>& out, std::string& error) {
  out.clear();
  const Entry& entry = entries_.at(index);
  // (What the list said of the entry is what its place in it says again.)
  unz64_file_pos position{places_.at(index).position, index};
  if (unzGoToFilePos64(zip_, &position) != UNZ_OK) {
    error = entry.path + ": is damaged";
    return false;
  }
  const std::uint64_t budget = mostUnpackedBytes + mostUnpackedRatio * source_->size;
  if (places_[index].encrypted) {
    error = entry.path + ": is encrypted";
    return false;
  }
  if (entry.size > mostEntryBytes) {
    error = entry.path + ": would unpack to " + std::to_string(entry.size) + " bytes, more than any pic's PNG";
    return false;
  }
  if (unzOpenCurrentFile(zip_) != UNZ_OK) {
    error = entry.path + ": is damaged, or packed in a way this page cannot unpack";
    return false;
  }
  // Straight into its place: minizip unpacks no more than the size
  // declared, which is within the bound.
  out.resize(static_cast<std::size_t>(entry.size));
  std::size_t at = 0;
  int got = 0;
  bool fits = true;
  while (fits && at < out.size() &&
         (got = unzReadCurrentFile(zip_, out.data() + at, static_cast<unsigned>(out.size() - at))) > 0) {
    at += static_cast<std::size_t>(got);
    unpacked_ += static_cast<std::uint64_t>(got);
    fits = unpacked_ <= budget;
  }
  // Once the size declared is read whole, closing checks the CRC.
  const int closed = unzCloseCurrentFile(zip_);
  if (!fits) {
    error = entry.path + ": the zip unpacks to far more than its size: a zip bomb";
  } else if (got < 0 || closed == UNZ_CRCERROR || closed != UNZ_OK || at != out.size()) {
    error = entry.path + (closed == UNZ_CRCERROR ? ": is damaged (its CRC is wrong)" : ": is damaged");
  } else {
    return true;
  }
  out.clear();
  return false;
}
