#pragma once

// What libpng reads a PNG from: an open file or bytes in memory, followed
// chunk by chunk as it passes, so that whatever a file declares, it is
// accepted or refused within a bounded amount of memory and time.

#include <png.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

// What libpng may hold of any one chunk, and how many ancillary chunks it
// may keep: PLTE and tRNS, all a pic needs, are under 1 KiB, but editors
// write colour profiles and metadata of tens of kilobytes. Past these,
// libpng refuses the file at the chunk's header, before reading its data.
inline constexpr png_alloc_size_t mostChunkBytes = png_alloc_size_t{1} << 20;
inline constexpr png_uint_32 mostKeptChunks = 64;
// A 32 x 32 image is at most 8,224 bytes uncompressed (16-bit RGBA, a
// filter byte a row), a little more interlaced, and no compressor needs much
// more than that: data beyond 64 KiB is not for these pixels (empty blocks,
// say), and only costs time. (Only a 32 x 32 image gets to its data.)
inline constexpr std::uint64_t mostImageData = 64 << 10;
// However it is split: each chunk costs time, an empty one as well, and a
// million would cost a second. Twice the bytes the largest image needs is
// room enough for an encoder that writes every byte in a chunk of its own.
inline constexpr std::uint64_t mostImageChunks = 16 << 10;
// libpng reads the compressed image this much at a time (8 KiB by default).
inline constexpr std::size_t imageDataPiece = 1 << 10;
// Once the last row is being read, only that row and the end of the
// compressed stream are left: a few hundred bytes, which libpng reads in at
// most two pieces. Anything beyond is data past the end of the image, which
// libpng inflates, a kilobyte of output at a time, to its end before saying
// so: a compressed kilobyte can hold a megabyte of it.
inline constexpr std::uint64_t mostImageDataAfterImage = 3 * imageDataPiece;
// Chunks libpng skips (text, profiles) cost the time it takes to check their
// CRCs: 64 chunks, of 4 MiB in all, are all a PNG is allowed besides IHDR,
// PLTE, tRNS, IDAT and IEND.
inline constexpr std::uint64_t mostSkippedChunks = 64;
inline constexpr std::uint64_t mostSkippedBytes = 4 << 20;

// Where libpng's bytes come from: an open file or bytes in memory. The
// chunks are followed as they pass, so that compressed data past the image
// and an endless run of chunks to skip are refused early.
class PngInput {
 public:
  // From an open file, read a buffer at a time (a pic's PNG is mostly one).
  // (Left uninitialised: every byte used is read into it first.)
  explicit PngInput(int fd) : fd_(fd), buffer_(new std::uint8_t[bufferSize]), data_(buffer_.get()) {}
  PngInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  // Reads a sprite sheet (convert/sheet_layout.h): the bounds on image data
  // grow with the tiles its header declares.
  void forSheet() { sheet_ = true; }

  // Up to `count` bytes; how many were there.
  std::size_t fetch(png_bytep out, std::size_t count) {
    std::size_t got = 0;
    while (got < count) {
      if (at_ == size_ && !refill()) break;
      const std::size_t take = std::min(count - got, size_ - at_);
      std::memcpy(out + got, data_ + at_, take);
      at_ += take;
      got += take;
    }
    return got;
  }

  bool failed() const { return failed_; }

  // The bytes from the start of the input, as many as are at hand without
  // reading more: all of them in memory, or the file's first buffer. Null
  // once a second buffer has been read.
  const std::uint8_t* atHand(std::size_t& size) const {
    size = size_;
    return refills_ <= 1 ? data_ : nullptr;
  }

  // The last row of the image is being read.
  void lastRow() { imageRead_ = true; }

  // The width and height IHDR declares, once its data has passed.
  bool declaredSize(std::uint32_t& width, std::uint32_t& height) const {
    if (ihdrHave_ < ihdr_.size()) return false;
    width = png_get_uint_32(ihdr_.data());
    height = png_get_uint_32(ihdr_.data() + 4);
    return true;
  }

  // The colours the PLTE chunk holds, as stored (libpng drops those past
  // what the image's bit depth reaches without a word).
  std::uint64_t paletteColours() const { return paletteColours_; }

  // What libpng says in a few words, said with its reason where the chunks
  // followed show one: IEND before any image data, a tRNS that does not fit.
  std::string reasonFor(const std::string& libpngSays) const;

  // libpng's read function: every byte after the signature goes through it.
  static void read(png_structp png, png_bytep out, std::size_t count);

 private:
  // Follows the chunks through `count` bytes: a length, a type, the data and
  // a CRC each. A reason to refuse the file, or null.
  const char* follow(const png_byte* bytes, std::size_t count);

  // The next buffer of the file; false at its end or on an error.
  bool refill();

  // The tiles of the sheet being read, whose image data may be as much as
  // that many pics'; 1 for a pic, or a sheet of no size a sheet has.
  std::uint64_t tiles() const;

  // How much compressed data may follow once the last row is being read:
  // for a sheet, that row too, which at 2,048 pixels of 16-bit RGBA is
  // 16 KiB, and as much when its data is stored rather than compressed.
  std::uint64_t mostDataAfterImage() const;

  static constexpr std::size_t bufferSize = 1 << 14;
  int fd_ = -1;
  std::unique_ptr<std::uint8_t[]> buffer_;
  bool failed_ = false;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t at_ = 0;
  std::uint64_t refills_ = 0;
  bool sheet_ = false;

  std::array<png_byte, 8> header_{};
  std::size_t headerHave_ = 0;
  std::uint64_t left_ = 0;      // of the current chunk's data and CRC
  std::uint64_t dataLeft_ = 0;  // of the current chunk's image data
  std::uint64_t chunks_ = 0;
  bool imageRead_ = false;
  std::uint64_t imageData_ = 0;
  std::uint64_t imageDataAfter_ = 0;
  std::uint64_t imageChunks_ = 0;
  std::uint64_t otherChunks_ = 0;
  std::uint64_t skippedBytes_ = 0;
  std::uint64_t paletteColours_ = 0;
  std::uint64_t transparencyLength_ = 0;
  bool inIhdr_ = false;
  std::array<png_byte, 8> ihdr_{};  // width and height
  std::size_t ihdrHave_ = 0;
};
