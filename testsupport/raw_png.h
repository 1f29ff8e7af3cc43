#pragma once

// PNGs laid out chunk by chunk, damage and all: the hostile files that no
// encoder writes (bad CRCs, chunks out of place, lengths that lie, image data
// past the image or split to excess), for the tests of PNG import and the
// fuzz targets' seeds.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

class RawPng {
 public:
  RawPng() : bytes_{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'} {}

  RawPng& chunk(const std::string& type, const std::vector<std::uint8_t>& data, bool badCrc = false) {
    return chunkOfLength(type, data, static_cast<std::uint32_t>(data.size()), badCrc);
  }
  // The length field says `length`, whatever follows.
  RawPng& chunkOfLength(const std::string& type, const std::vector<std::uint8_t>& data, std::uint32_t length,
                        bool badCrc = false);
  // IHDR of a 32 x 32 image, or `width` x `height`.
  RawPng& header(std::uint8_t colourType, std::uint8_t depth = 8, std::uint32_t width = 32,
                 std::uint32_t height = 32, std::uint8_t interlace = 0);
  // Each row's filter byte 0, then its bytes; followed in the same stream
  // by `extra` more bytes of data past the image. Or, with `emptyBlocks`,
  // stored whole after that many empty stored blocks, which add nothing.
  // With `emptyAfter`, stored whole too, followed by that many empty stored
  // blocks and a last one. `rows` is the image's height.
  RawPng& image(const std::vector<std::uint8_t>& row, std::size_t extra = 0, std::size_t emptyBlocks = 0,
                std::size_t emptyAfter = 0, std::size_t rows = 32);
  // An 8-bit RGBA image, 32 rows of 128 bytes back to back, each row with
  // filter y % 5 (so that every filter is there), compressed and split into
  // IDAT chunks of `piece` bytes.
  RawPng& filteredImage(const std::vector<std::uint8_t>& image, std::size_t piece);
  RawPng& end() { return chunk("IEND", {}); }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  void putBe32(std::uint32_t value);
  std::vector<std::uint8_t> bytes_;
};

}  // namespace testsupport
