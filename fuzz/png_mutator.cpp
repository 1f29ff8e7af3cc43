#include "fuzz/png_mutator.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t signatureBytes = 8;
// Inflated image data beyond this is left alone: mutating and compressing
// it again would cost more than the run it feeds.
constexpr std::size_t mostInflated = std::size_t{256} << 10;

std::uint32_t be32(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 |
         bytes[3];
}

void putBe32(std::uint8_t* bytes, std::uint32_t value) {
  for (int k = 0; k < 4; ++k) bytes[k] = static_cast<std::uint8_t>(value >> (24 - 8 * k));
}

// Calls `each` with the offset of every chunk that lies whole in the PNG.
template <typename Each>
void forEachChunk(const std::uint8_t* png, std::size_t size, Each&& each) {
  for (std::size_t at = signatureBytes; at + 12 <= size;) {
    const std::uint32_t length = be32(png + at);
    if (length > size - at - 12) return;
    each(at, length);
    at += 12 + std::size_t{length};
  }
}

void fixCrcs(std::uint8_t* png, std::size_t size) {
  forEachChunk(png, size, [png](std::size_t at, std::uint32_t length) {
    putBe32(png + at + 8 + length, static_cast<std::uint32_t>(crc32(0, png + at + 4, length + 4)));
  });
}

// The image data of the IDAT chunks that follow one another from the first,
// inflated, mutated and compressed again into one IDAT in their place. The
// new size, or 0 when there is no stream to mutate or no room.
std::size_t mutateImageData(std::uint8_t* png, std::size_t size, std::size_t maxSize, unsigned seed) {
  std::size_t first = 0;
  std::size_t end = 0;
  Bytes compressed;
  forEachChunk(png, size, [&](std::size_t at, std::uint32_t length) {
    const bool idat = std::memcmp(png + at + 4, "IDAT", 4) == 0;
    if (idat && (first == 0 || end == at)) {
      if (first == 0) first = at;
      end = at + 12 + length;
      compressed.insert(compressed.end(), png + at + 8, png + at + 8 + length);
    }
  });
  if (first == 0) return 0;
  Bytes raw(mostInflated);
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return 0;
  stream.next_in = compressed.data();
  stream.avail_in = static_cast<uInt>(compressed.size());
  stream.next_out = raw.data();
  stream.avail_out = static_cast<uInt>(raw.size());
  const int status = inflate(&stream, Z_FINISH);
  inflateEnd(&stream);
  if (status != Z_STREAM_END && status != Z_BUF_ERROR) return 0;
  if (stream.avail_out == 0) return 0;  // (more than mostInflated)
  const std::size_t rawSize = LLVMFuzzerMutate(raw.data(), stream.total_out, raw.size());
  uLongf packedSize = compressBound(static_cast<uLong>(rawSize));
  Bytes packed(packedSize);
  if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(rawSize),
                static_cast<int>(seed % 10)) != Z_OK) {
    return 0;
  }
  const std::size_t after = size - end;
  const std::size_t newSize = first + 12 + packedSize + after;
  if (newSize > maxSize) return 0;
  std::memmove(png + first + 12 + packedSize, png + end, after);
  putBe32(png + first, static_cast<std::uint32_t>(packedSize));
  std::memcpy(png + first + 4, "IDAT", 4);
  std::memcpy(png + first + 8, packed.data(), packedSize);
  return newSize;
}

}  // namespace

std::size_t mutatePng(std::uint8_t* data, std::size_t size, std::size_t maxSize, unsigned seed,
                      std::size_t skip) {
  std::minstd_rand random(seed);
  if (size > skip && maxSize > skip && random() % 4 == 0) {
    const std::size_t mutated = mutateImageData(data + skip, size - skip, maxSize - skip, seed);
    if (mutated > 0) {
      fixCrcs(data + skip, mutated);
      return skip + mutated;
    }
  }
  size = LLVMFuzzerMutate(data, size, maxSize);
  // A bad CRC now and then, as damaged files have.
  if (size > skip && random() % 16 != 0) fixCrcs(data + skip, size - skip);
  return size;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned seed) {
  return mutatePng(data, size, maxSize, seed, pngStartsAt);
}
