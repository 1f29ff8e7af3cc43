// Fuzz target: an arbitrary byte string as the PNG of an edited pic, through
// importPngBytes, as vorna-pack and the web page read one (without a cutoff).
//
// Besides not crashing (the sanitizers watch every access) and staying
// within libFuzzer's bounds on memory and time (scripts/fuzz), each input
// must satisfy:
//   - a PNG refused has a reason;
//   - a PNG taken is read alike by libpng alone (readPngRowsThroughLibpng),
//     so that the plain reader of the usual RGBA file never takes what
//     libpng refuses, nor reads it otherwise;
//   - a PNG taken is 32 x 32, and its pixels are those of a second, plain
//     reading (testsupport's libpng reader, its samples worked out one by
//     one into RGBA) under the alpha rule: 255 opaque, 0 transparent;
//   - a PNG refused whose rows libpng reads is refused for a pixel of
//     partial alpha: the first one, in the words vorna-pack uses.
//
// The input is the file as it is. libFuzzer's mutations go through
// mutatePng (png_mutator.h), which makes the CRCs right again.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/png_mutator.h"
#include "pack/pack_messages.h"
#include "pack/png_import.h"
#include "testsupport/png_reader.h"

namespace {

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "png_fuzzer: %s\n", why.c_str());
  std::abort();
}

// The first pixel whose alpha is neither 0 nor 255, numbered 32 * y + x, or
// -1; `pixels` gets the rest under the rule.
int alphaRule(const std::uint8_t* rgba, PicPixels& pixels) {
  for (std::size_t p = 0; p < pixels.size(); ++p) {
    const std::uint8_t* pixel = rgba + 4 * p;
    if (pixel[3] != 0 && pixel[3] != 255) return static_cast<int>(p);
    pixels[p] = pixel[3] == 0 ? transparentPixel : pixel[0] << 16 | pixel[1] << 8 | pixel[2];
  }
  return -1;
}

void checkTaken(const std::uint8_t* data, std::size_t size, const PicPixels& pixels) {
  RgbaRows rows{};
  std::string error;
  if (!readPngRowsThroughLibpng(data, size, rows, error)) {
    fail("taken, but libpng alone refuses it: " + error);
  }
  const auto plain = testsupport::readPngBytes(data, size);
  if (!plain) fail("taken, but the plain reading refuses it");
  if (plain->width != picSide || plain->height != picSide) fail("taken at another size");
  std::vector<std::uint8_t> rgba;
  if (!testsupport::rgbaOf(*plain, rgba)) fail("taken, with a palette index past the palette");
  if (std::vector<std::uint8_t>(rows[0].data(), rows[0].data() + rgba.size()) != rgba) {
    fail("libpng's rows are not the plain reading's");
  }
  PicPixels want{};
  if (alphaRule(rgba.data(), want) >= 0) fail("taken with a pixel of partial alpha");
  if (pixels != want) fail("the pixels are not the plain reading's");
}

void checkRefused(const std::uint8_t* data, std::size_t size, const std::string& reason) {
  if (reason.empty()) fail("refused without a reason");
  RgbaRows rows{};
  std::string error;
  if (!readPngRowsThroughLibpng(data, size, rows, error)) return;
  PicPixels pixels{};
  const int partial = alphaRule(rows[0].data(), pixels);
  if (partial < 0) fail("refused (" + reason + "), though libpng reads it and its alpha is whole");
  const std::uint8_t alpha = rows[0].data()[4 * static_cast<std::size_t>(partial) + 3];
  const std::string want = refusalSaid(
      packText(PackText::partialAlpha,
               {std::to_string(partial % picSide), std::to_string(partial / picSide), std::to_string(alpha)}),
      PackText::cutoffHint);
  if (reason != want) {
    fail("refused (" + reason + "), not for its first pixel of partial alpha (" + want + ")");
  }
}

}  // namespace

extern const std::size_t pngStartsAt = 0;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  PicPixels pixels{};
  std::string error;
  if (importPngBytes(data, size, exactAlpha, pixels, error)) {
    checkTaken(data, size, pixels);
  } else {
    checkRefused(data, size, error);
  }
  return 0;
}
