#include "pack/plain_png.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "pack/png_input.h"

namespace {

constexpr std::size_t rowBytes = std::tuple_size_v<RgbaRows::value_type>;
constexpr std::size_t filteredRow = 1 + rowBytes;  // the filter byte first
constexpr std::size_t filteredImage = picSide * filteredRow;

std::uint32_t be32(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 |
         bytes[3];
}

bool is(const std::uint8_t* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

// libpng's test of a chunk's name: four letters.
bool namedWithLetters(const std::uint8_t* type) {
  return std::all_of(type, type + 4,
                     [](std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

struct Chunk {
  const std::uint8_t* type = nullptr;
  const std::uint8_t* data = nullptr;
  std::uint32_t length = 0;
};

// The chunk at `at`, when it lies whole before `size`, has a name of
// letters, no more data than libpng holds of a chunk, and its CRC right.
bool takeChunk(const std::uint8_t* bytes, std::size_t size, std::size_t& at, Chunk& chunk) {
  if (size - at < 12) return false;
  chunk.length = be32(bytes + at);
  chunk.type = bytes + at + 4;
  chunk.data = chunk.type + 4;
  if (chunk.length > mostChunkBytes || chunk.length > size - at - 12 || !namedWithLetters(chunk.type)) {
    return false;
  }
  const auto crc = static_cast<std::uint32_t>(crc32(0, chunk.type, 4 + chunk.length));
  if (crc != be32(chunk.data + chunk.length)) return false;
  at += 12 + std::size_t{chunk.length};
  return true;
}

// An ancillary chunk that libpng, as importPng sets it up, skips once its
// CRC is checked: every one but tRNS, which it reads and refuses for RGBA.
bool skipped(const Chunk& chunk) { return (chunk.type[0] & 0x20) != 0 && !is(chunk.type, "tRNS"); }

// Room past the image for zlib's fast path, which decodes while it has 258
// bytes of room, to the end: a stream that gives more than the image is
// refused all the same.
constexpr std::size_t roomPastImage = 258;

// Inflates `compressed` into the filtered rows, as libpng does: one zlib
// stream, the window size its header gives (at most 32 KiB), no Adler-32
// check (the CRCs cover the data). True only when the stream gives exactly
// the image and ends with the data, and when the data after the start of the
// last row is within what PngInput lets libpng read there.
bool inflateImage(const std::uint8_t* compressed, std::size_t size, std::uint8_t* filtered) {
  // The window the stream's header declares (libpng refuses one past 32 KiB
  // before zlib does) must hold the whole image. zlib looks back through the
  // window and through what the call at hand has written: libpng inflates a
  // row at a time, and refuses a distance past the window that a call for
  // the whole image would take.
  if (size == 0 || compressed[0] >> 4 > 7 || std::size_t{1} << ((compressed[0] >> 4) + 8) < filteredImage) {
    return false;
  }
  z_stream stream{};
  if (inflateInit2(&stream, 0) != Z_OK) return false;
  bool good = inflateValidate(&stream, 0) == Z_OK;
  stream.next_in = const_cast<Bytef*>(compressed);
  stream.avail_in = static_cast<uInt>(size);
  stream.next_out = filtered;
  // PngInput refuses more than mostImageDataAfterImage bytes read after the
  // last row starts. Within that, all of it can come after; past it, the
  // rows before the last are inflated first, to see how much is left: libpng
  // has read at least as much before the last row. (16 bytes less here, so
  // that zlib's reading ahead cannot matter.)
  constexpr std::size_t margin = 16;
  if (size + margin > mostImageDataAfterImage) {
    stream.avail_out = static_cast<uInt>(filteredImage - filteredRow);
    good = good && inflate(&stream, Z_NO_FLUSH) == Z_OK && stream.avail_out == 0 &&
           stream.avail_in + margin <= mostImageDataAfterImage;
  }
  if (good) {
    stream.avail_out = static_cast<uInt>(filteredImage + roomPastImage - stream.total_out);
    good = inflate(&stream, Z_FINISH) == Z_STREAM_END && stream.total_out == filteredImage &&
           stream.avail_in == 0;
  }
  inflateEnd(&stream);
  return good;
}

// A pixel's four samples, each in 16 bits, to work on side by side: the
// filters that look left (1, 3 and 4) go a pixel at a time. Eight lanes,
// the width of a vector register, of which the last four carry nothing;
// the compiler turns each operation into one vector instruction, or four
// plain ones where there are none. (Vectors are passed by reference: by
// value, a 32-bit x86 without SSE would pass them otherwise.)
using Samples = std::int16_t __attribute__((vector_size(16)));
using SampleBytes = std::uint8_t __attribute__((vector_size(16)));
using Words = std::uint32_t __attribute__((vector_size(16)));
using LowBytes = std::uint8_t __attribute__((vector_size(8)));
using LowWords = std::uint32_t __attribute__((vector_size(8)));
// (Lanes and bytes line up as below on little-endian machines only.)
static_assert(std::endian::native == std::endian::little);

// The pixel at `bytes`, each sample widened.
void load(const std::uint8_t* bytes, Samples& samples) {
  std::uint32_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
  constexpr SampleBytes zeros{};
  // The bytes interleaved with zeros: each the low byte of a 16-bit lane.
  samples = (Samples)__builtin_shufflevector((SampleBytes)Words{word, 0, 0, 0}, zeros, 0, 16, 1, 17, 2, 18, 3,
                                             19, 4, 20, 5, 21, 6, 22, 7, 23);
}

// Each sample's low byte, to the pixel at `bytes`.
void store(const Samples& samples, std::uint8_t* bytes) {
  const std::uint32_t word = ((LowWords) __builtin_convertvector(samples, LowBytes))[0];
  std::memcpy(bytes, &word, sizeof word);
}

// The predictor of filter 4, on each sample: whichever of left, above and
// upper left is nearest to left + above - upper left, in that order on a
// tie.
void paeth(const Samples& left, const Samples& above, const Samples& upperLeft, Samples& predicted) {
  const Samples toLeft = above - upperLeft;  // (left + above - upper left) - left
  const Samples toAbove = left - upperLeft;
  const Samples toUpperLeft = toLeft + toAbove;
  // Magnitudes: a negative lane's bits flipped, plus one.
  const Samples a = (toLeft ^ (toLeft >> 15)) - (toLeft >> 15);
  const Samples b = (toAbove ^ (toAbove >> 15)) - (toAbove >> 15);
  const Samples c = (toUpperLeft ^ (toUpperLeft >> 15)) - (toUpperLeft >> 15);
  const Samples takeLeft = (a <= b) & (a <= c);
  const Samples takeAbove = b <= c;
  predicted = (left & takeLeft) | (~takeLeft & ((above & takeAbove) | (upperLeft & ~takeAbove)));
}

// Undoes each row's filter, the row above the first being zeros. False for
// a filter past the five.
bool unfilter(const std::uint8_t* filtered, RgbaRows& rows) {
  static constexpr std::array<std::uint8_t, rowBytes> zeros{};
  constexpr std::size_t pixel = 4;
  for (std::size_t y = 0; y < picSide; ++y) {
    const std::uint8_t* in = filtered + y * filteredRow + 1;
    const std::uint8_t* above = y == 0 ? zeros.data() : rows[y - 1].data();
    std::uint8_t* out = rows[y].data();
    const int filter = in[-1];
    if (filter == 0) {
      std::memcpy(out, in, rowBytes);
    } else if (filter == 2) {
      for (std::size_t i = 0; i < rowBytes; ++i) out[i] = static_cast<std::uint8_t>(in[i] + above[i]);
    } else if (filter <= 4) {
      Samples left{};
      Samples upperLeft{};
      Samples up{};
      Samples predicted{};
      Samples difference{};
      for (std::size_t i = 0; i < rowBytes; i += pixel) {
        load(above + i, up);
        if (filter == 1) {
          predicted = left;
        } else if (filter == 3) {
          predicted = (left + up) >> 1;
        } else {
          paeth(left, up, upperLeft, predicted);
        }
        load(in + i, difference);
        left = (difference + predicted) & 0xFF;
        store(left, out + i);
        upperLeft = up;
      }
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

bool readPlainPng(const std::uint8_t* bytes, std::size_t size, RgbaRows& rows) {
  static constexpr std::array<std::uint8_t, 8> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  static constexpr std::array<std::uint8_t, 13> header = {
      0, 0, 0, picSide, 0, 0, 0, picSide, 8, 6, 0, 0, 0};  // 8-bit RGBA, not interlaced
  if (size < signature.size() || !std::equal(signature.begin(), signature.end(), bytes)) return false;
  std::size_t at = signature.size();
  Chunk chunk;
  if (!takeChunk(bytes, size, at, chunk) || !is(chunk.type, "IHDR") || chunk.length != header.size() ||
      !std::equal(header.begin(), header.end(), chunk.data)) {
    return false;
  }
  // The image data, where it lies in one chunk, or gathered from several.
  const std::uint8_t* compressed = nullptr;
  std::size_t compressedSize = 0;
  std::vector<std::uint8_t> gathered;
  std::uint64_t imageChunks = 0;
  std::uint64_t skippedChunks = 0;
  std::uint64_t skippedBytes = 0;
  enum { before, inImage, after } stage = before;
  for (;;) {
    if (!takeChunk(bytes, size, at, chunk)) return false;
    if (is(chunk.type, "IEND")) {
      if (stage == before || chunk.length != 0) return false;
      break;
    }
    if (is(chunk.type, "IDAT")) {
      if (stage == after || chunk.length == 0) return false;
      if (++imageChunks > mostImageChunks || compressedSize + chunk.length > mostImageData) return false;
      if (imageChunks == 1) {
        compressed = chunk.data;
      } else {
        if (gathered.empty()) gathered.assign(compressed, compressed + compressedSize);
        gathered.insert(gathered.end(), chunk.data, chunk.data + chunk.length);
        compressed = gathered.data();
      }
      compressedSize += chunk.length;
      stage = inImage;
      continue;
    }
    if (!skipped(chunk) || ++skippedChunks > mostSkippedChunks ||
        (skippedBytes += chunk.length) > mostSkippedBytes) {
      return false;
    }
    if (stage == inImage) stage = after;
  }
  std::array<std::uint8_t, filteredImage + roomPastImage> filtered;  // (left uninitialised: inflated into)
  return inflateImage(compressed, compressedSize, filtered.data()) && unfilter(filtered.data(), rows);
}
