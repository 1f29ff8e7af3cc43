/*
 * Builds PNG byte streams chunk by chunk in bytes_, after the signature the constructor writes.
 * Every chunk goes through chunkOfLength, which writes length, type, data and CRC. header, image
 * and filteredImage only assemble chunk data. Chunks are appended in call order, so the caller
 * picks the order, including orders no valid file has.
 */
#include "testsupport/raw_png.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <random>

namespace testsupport {

RawPng& RawPng::chunkOfLength(const std::string& type, const std::vector<std::uint8_t>& data,
                              std::uint32_t length, bool badCrc) {
  // The length field comes from the argument, not from data.size(), so a chunk can claim more or
  // fewer bytes than it carries.
  putBe32(length);
  const std::size_t start = bytes_.size();
  bytes_.insert(bytes_.end(), type.begin(), type.end());
  bytes_.insert(bytes_.end(), data.begin(), data.end());
  // The CRC covers type and data but not the length field. A bad CRC differs from the right one in
  // its lowest bit.
  const auto crc =
      static_cast<std::uint32_t>(crc32(0, bytes_.data() + start, static_cast<uInt>(bytes_.size() - start)));
  putBe32(badCrc ? crc ^ 1 : crc);
  return *this;
}

RawPng& RawPng::header(std::uint8_t colourType, std::uint8_t depth, std::uint32_t width, std::uint32_t height,
                       std::uint8_t interlace) {
  std::vector<std::uint8_t> data;
  for (const std::uint32_t value : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) data.push_back(static_cast<std::uint8_t>(value >> shift));
  }
  // Width and height are big-endian, so 32 becomes 0, 0, 0, 32. Then come bit depth, colour type,
  // compression and filter method 0, and the interlace byte.
  data.insert(data.end(), {depth, colourType, 0, 0, interlace});
  return chunk("IHDR", data);
}

RawPng& RawPng::image(const std::vector<std::uint8_t>& row, std::size_t extra, std::size_t emptyBlocks,
                      std::size_t emptyAfter, std::size_t rows) {
  std::vector<std::uint8_t> raw;
  for (std::size_t y = 0; y < rows; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), row.begin(), row.end());
  }
  // A fixed seed gives the same extra bytes on every run, so a test's file never changes.
  std::mt19937 random(1);
  for (std::size_t k = 0; k < extra; ++k) raw.push_back(static_cast<std::uint8_t>(random()));
  std::vector<std::uint8_t> packed(compressBound(static_cast<uLong>(raw.size())));
  uLongf size = static_cast<uLongf>(packed.size());
  compress(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
  packed.resize(size);
  if (emptyBlocks > 0 || emptyAfter > 0) {
    // A zlib header, then stored deflate blocks built by hand. The extra bytes are already in raw,
    // so they are stored too.
    packed = {0x78, 0x01};
    for (std::size_t k = 0; k < emptyBlocks; ++k) packed.insert(packed.end(), {0, 0, 0, 0xFF, 0xFF});
    const auto length = static_cast<std::uint16_t>(raw.size());
    // A stored block's first byte is 1 only for the last block. LEN and its complement follow,
    // little-endian. For 32 rows of 128 bytes, raw is 4128 bytes (0x1020), giving 0x20, 0x10,
    // 0xDF, 0xEF.
    packed.insert(packed.end(),
                  {emptyAfter > 0 ? std::uint8_t{0} : std::uint8_t{1}, static_cast<std::uint8_t>(length),
                   static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(~length),
                   static_cast<std::uint8_t>(~length >> 8)});
    packed.insert(packed.end(), raw.begin(), raw.end());
    for (std::size_t k = 0; k < emptyAfter; ++k) packed.insert(packed.end(), {0, 0, 0, 0xFF, 0xFF});
    // With emptyAfter the data block is not marked last, so this empty final block closes the
    // stream.
    if (emptyAfter > 0) packed.insert(packed.end(), {1, 0, 0, 0xFF, 0xFF});
    const auto check = static_cast<std::uint32_t>(adler32(1, raw.data(), static_cast<uInt>(raw.size())));
    for (int shift = 24; shift >= 0; shift -= 8) packed.push_back(static_cast<std::uint8_t>(check >> shift));
  }
  // In chunks of 8 KiB, as encoders split it.
  for (std::size_t at = 0; at < packed.size(); at += 8192) {
    // For example, 20000 compressed bytes make IDAT chunks of 8192, 8192 and 3616 bytes.
    chunk("IDAT", {packed.begin() + static_cast<long>(at),
                   packed.begin() + static_cast<long>(std::min(packed.size(), at + 8192))});
  }
  return *this;
}

RawPng& RawPng::filteredImage(const std::vector<std::uint8_t>& image, std::size_t piece) {
  constexpr std::size_t row = 128;
  std::vector<std::uint8_t> raw;
  for (std::size_t y = 0; y < 32; ++y) {
    const int filter = static_cast<int>(y % 5);
    raw.push_back(static_cast<std::uint8_t>(filter));
    for (std::size_t i = 0; i < row; ++i) {
      const auto at = [&image](std::size_t yy, std::size_t ii) { return int{image[yy * row + ii]}; };
      // a, b and c are the same channel of the pixel to the left, above and upper left. That is
      // four bytes back for RGBA, and 0 past the image's edge, as PNG's filters take them.
      const int a = i >= 4 ? at(y, i - 4) : 0;
      const int b = y > 0 ? at(y - 1, i) : 0;
      const int c = i >= 4 && y > 0 ? at(y - 1, i - 4) : 0;
      const int p = a + b - c;
      const int pa = std::abs(p - a);
      const int pb = std::abs(p - b);
      const int pc = std::abs(p - c);
      // Paeth prefers a, then b, then c on ties.
      const int paeth = pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
      const std::array<int, 5> predicted = {0, a, b, (a + b) / 2, paeth};
      // Filters 0 to 4 are None, Sub, Up, Average and Paeth. The uint8 cast takes the difference
      // modulo 256: 10 - 250 gives 16.
      raw.push_back(static_cast<std::uint8_t>(at(y, i) - predicted[static_cast<std::size_t>(filter)]));
    }
  }
  std::vector<std::uint8_t> packed(compressBound(static_cast<uLong>(raw.size())));
  uLongf size = static_cast<uLongf>(packed.size());
  compress(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
  // Pieces are cut up to size, the compressed length, not packed's larger allocation.
  for (std::size_t at = 0; at < size; at += piece) {
    chunk("IDAT", {packed.begin() + static_cast<long>(at),
                   packed.begin() + static_cast<long>(std::min<std::size_t>(size, at + piece))});
  }
  return *this;
}

void RawPng::putBe32(std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) bytes_.push_back(static_cast<std::uint8_t>(value >> shift));
}

}  // namespace testsupport
