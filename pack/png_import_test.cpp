#include "pack/png_import.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <map>
#include <random>

#include "convert/pic_png.h"
#include "pack/plain_png.h"
#include "testsupport/png_writer.h"
#include "testsupport/raw_png.h"
#include "testsupport/sample_archives.h"
#include "testsupport/scratch.h"

namespace {

using testsupport::pixelsOf;

using testsupport::PngLayout;
using testsupport::RawPng;
using testsupport::Rgb;
using testsupport::Sprite;

// A sprite of few colours, so that every format can hold it, with pixel 0
// transparent and the rest in a pattern that interlacing scatters.
Sprite fewColours(bool grey) {
  const std::array<Rgb, 3> colours =
      grey ? std::array<Rgb, 3>{Rgb{0, 0, 0}, Rgb{77, 77, 77}, Rgb{255, 255, 255}}
           : std::array<Rgb, 3>{Rgb{255, 0, 0}, Rgb{0, 0, 0}, Rgb{128, 128, 128}};
  Sprite sprite;
  for (std::size_t p = 1; p < 1024; ++p) {
    if (p % 7 != 3) sprite[p] = colours[(p / 5) % 3];
  }
  return sprite;
}

// The sprite in the given colour type and depth (8 or 16). Transparent
// pixels are alpha 0, or a tRNS colour for types without alpha.
PngLayout layoutFor(const Sprite& sprite, int colourType, int depth) {
  PngLayout layout;
  layout.colourType = colourType;
  layout.bitDepth = depth;
  // A colour the sprites do not use. tRNS matches all 16 bits of a sample,
  // so at depth 16 it is the high bytes 1, 2, 3 over low bytes 0.
  const auto scale = static_cast<png_uint_16>(depth == 16 ? 256 : 1);
  const png_color_16 key{0, static_cast<png_uint_16>(1 * scale), static_cast<png_uint_16>(2 * scale),
                         static_cast<png_uint_16>(3 * scale), static_cast<png_uint_16>(3 * scale)};
  const Rgb keyColour{1, 2, 3};
  std::map<std::uint32_t, std::uint8_t> indices;
  const auto sample = [&](int value, int low) {
    if (depth == 16) layout.rows.push_back(static_cast<std::uint8_t>(value));
    layout.rows.push_back(static_cast<std::uint8_t>(depth == 16 ? low : value));
  };
  for (const auto& pixel : sprite) {
    const bool opaque = pixel.has_value();
    const Rgb colour = pixel.value_or(Rgb{1, 2, 3});
    switch (colourType) {
      case PNG_COLOR_TYPE_PALETTE: {
        const std::uint32_t key32 =
            opaque ? std::uint32_t{colour.red} << 16 | std::uint32_t{colour.green} << 8 | colour.blue
                   : 0xFF000000;
        if (indices.count(key32) == 0) {
          indices[key32] = static_cast<std::uint8_t>(layout.palette.size());
          layout.palette.push_back(png_color{colour.red, colour.green, colour.blue});
          layout.paletteAlpha.push_back(opaque ? 255 : 0);
        }
        layout.rows.push_back(indices[key32]);
        break;
      }
      case PNG_COLOR_TYPE_GRAY:
        sample(opaque ? colour.red : keyColour.blue, opaque ? 0x5A : 0);
        layout.transparentColour = key;
        break;
      case PNG_COLOR_TYPE_GRAY_ALPHA:
        sample(colour.red, 0xA5);
        sample(opaque ? 255 : 0, opaque ? 0 : 255);  // only the high byte counts
        break;
      case PNG_COLOR_TYPE_RGB:
        for (const int value :
             {int{opaque ? colour.red : keyColour.red}, int{opaque ? colour.green : keyColour.green},
              int{opaque ? colour.blue : keyColour.blue}}) {
          sample(value, 0);
        }
        layout.transparentColour = key;
        break;
      default:
        for (const int value : {int{colour.red}, int{colour.green}, int{colour.blue}}) sample(value, 0x33);
        sample(opaque ? 255 : 0, 0x80);
        break;
    }
  }
  return layout;
}

TEST(ImportPng, EveryColourTypeDepthAndInterlacingGivesThePixels) {
  struct Case {
    int colourType;
    int depth;
    bool grey;
  };
  const std::vector<Case> cases = {
      {PNG_COLOR_TYPE_RGBA, 8, false},       {PNG_COLOR_TYPE_RGBA, 16, false},
      {PNG_COLOR_TYPE_RGB, 8, false},        {PNG_COLOR_TYPE_RGB, 16, false},
      {PNG_COLOR_TYPE_PALETTE, 8, false},    {PNG_COLOR_TYPE_GRAY, 8, true},
      {PNG_COLOR_TYPE_GRAY, 16, true},       {PNG_COLOR_TYPE_GRAY_ALPHA, 8, true},
      {PNG_COLOR_TYPE_GRAY_ALPHA, 16, true},
  };
  testsupport::ScratchDir dir;
  for (const Case& c : cases) {
    for (const bool interlaced : {false, true}) {
      const Sprite sprite = fewColours(c.grey);
      PngLayout layout = layoutFor(sprite, c.colourType, c.depth);
      layout.interlaced = interlaced;
      const std::string path = (dir / "1.png").string();
      testsupport::writePngFile(path, layout);
      PicPixels pixels{};
      std::string error;
      ASSERT_TRUE(importPng(path, exactAlpha, pixels, error))
          << c.colourType << "/" << c.depth << ": " << error;
      EXPECT_EQ(pixels, pixelsOf(sprite))
          << "type " << c.colourType << " depth " << c.depth << " interlaced " << interlaced;
    }
  }
  // Pixels of a random sprite, in every colour, through the usual RGBA.
  std::mt19937 random(3);
  const Sprite sprite = testsupport::randomSprite(random);
  testsupport::writeSpritePng(dir / "2.png", sprite);
  PicPixels pixels{};
  std::string error;
  ASSERT_TRUE(importPng((dir / "2.png").string(), exactAlpha, pixels, error));
  EXPECT_EQ(pixels, pixelsOf(sprite));
}

TEST(ImportPng, AlphaBetweenIsRefusedAtItsFirstPixelUnlessACutoffIsGiven) {
  testsupport::ScratchDir dir;
  PngLayout layout = layoutFor(Sprite{}, PNG_COLOR_TYPE_RGBA, 8);
  const auto setAlpha = [&layout](int x, int y, std::uint8_t alpha) {
    layout.rows[(static_cast<std::size_t>(y) * 32 + static_cast<std::size_t>(x)) * 4 + 3] = alpha;
  };
  setAlpha(9, 1, 255);
  setAlpha(1, 3, 127);
  setAlpha(5, 2, 128);  // first in row order, though not in column order
  setAlpha(6, 2, 1);
  const std::string path = (dir / "7.png").string();
  testsupport::writePngFile(path, layout);

  PicPixels pixels{};
  std::string error;
  EXPECT_FALSE(importPng(path, exactAlpha, pixels, error));
  EXPECT_EQ(
      error,
      "pixel (5, 2) has alpha 128; only 0 and 255 are allowed without a cutoff, so nothing was written: to "
      "take soft edges as they are, give --alpha-cutoff 128 (alpha 128 and more is opaque, less "
      "transparent)");

  const std::map<int, std::vector<int>> opaqueAt = {{1, {41, 69, 70, 97}}, {128, {41, 69}}, {255, {41}}};
  for (const auto& [cutoff, opaque] : opaqueAt) {
    ASSERT_TRUE(importPng(path, cutoff, pixels, error)) << error;
    std::vector<int> got;
    for (int p = 0; p < 1024; ++p) {
      if (pixels[static_cast<std::size_t>(p)] != transparentPixel) got.push_back(p);
    }
    EXPECT_EQ(got, opaque) << "cutoff " << cutoff;
  }
}

TEST(ImportPng, OtherSizesAndBrokenFilesAreRefusedWithTheReason) {
  testsupport::ScratchDir dir;
  PngLayout wide = layoutFor(Sprite{}, PNG_COLOR_TYPE_RGBA, 8);
  wide.width = 33;
  wide.rows.resize(std::size_t{33} * 32 * 4);
  testsupport::writePngFile(dir / "wide.png", wide);
  PngLayout big = layoutFor(Sprite{}, PNG_COLOR_TYPE_RGBA, 8);
  big.width = big.height = 64;
  big.rows.resize(std::size_t{64} * 64 * 4);
  testsupport::writePngFile(dir / "big.png", big);
  testsupport::writeSpritePng(dir / "whole.png", Sprite{});
  std::ifstream whole(dir / "whole.png", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
  std::ofstream(dir / "cut.png", std::ios::binary) << bytes.substr(0, bytes.size() - 20);
  std::ofstream(dir / "text.png") << "not a picture at all\n";

  const std::map<std::string, std::string> reasons = {
      {"wide.png", "is 33 x 32, not 32 x 32"},
      // A size of whole pics is a drawing of several: a sheet brings it in.
      {"big.png",
       "is 64 x 64, not 32 x 32: a drawing of several pics comes in through a sprite sheet: cut it into them "
       "with vorna-sheet cut"},
      {"text.png", "is not a PNG file"},
      {"missing.png", "cannot be opened: No such file or directory"},
  };
  PicPixels pixels{};
  for (const auto& [name, reason] : reasons) {
    std::string error;
    EXPECT_FALSE(importPng((dir / name).string(), exactAlpha, pixels, error)) << name;
    EXPECT_EQ(error, reason);
  }
  std::string error;
  EXPECT_FALSE(importPng((dir / "cut.png").string(), exactAlpha, pixels, error));
  EXPECT_EQ(error.rfind("is not a readable PNG (", 0), 0u) << error;
}

// A PNG that libpng reads only by repairing or dropping something, or whose
// chunks would cost memory or time out of all proportion, is refused with
// the reason; metadata that changes no pixel is no reason.
TEST(ImportPng, RepairsAndBombsAreRefusedWithTheReason) {
  const std::vector<std::uint8_t> palette = {255, 0, 0, 0, 255, 0};
  std::vector<std::uint8_t> indexes(32, 1);
  indexes[0] = 0;
  const std::vector<std::uint8_t> rgba(std::size_t{32} * 4, 255);
  const auto paletted = [&](const std::vector<std::uint8_t>& row) {
    return RawPng().header(3).chunk("PLTE", palette).image(row);
  };
  std::vector<RawPng> unknowns(3, RawPng().header(6));
  for (int k = 0; k < 70; ++k) unknowns[0].chunk("prVt", {1, 2, 3});
  // Each of these within libpng's limits, but not all of them.
  for (int k = 0; k < 5; ++k) unknowns[1].chunk("prVt", std::vector<std::uint8_t>(std::size_t{1} << 20));
  for (int k = 0; k < 17000; ++k) unknowns[2].chunk("IDAT", {});

  const std::vector<std::pair<std::string, RawPng>> refused = {
      {"tRNS: CRC error",
       RawPng().header(3).chunk("PLTE", palette).chunk("tRNS", {0}, true).image(indexes).end()},
      {"its tRNS chunk gives 3 alphas, more than the palette's 2 colours",
       RawPng().header(3).chunk("PLTE", palette).chunk("tRNS", {0, 255, 255}).image(indexes).end()},
      {"its tRNS chunk does not fit the image's colour type",
       RawPng().header(0).chunk("tRNS", {0, 1, 2, 3}).image(std::vector<std::uint8_t>(32, 7)).end()},
      {"it has no image data: IEND comes before any IDAT chunk", RawPng().header(6).end()},
      {"the file ends before its IEND chunk: it is cut short", RawPng().header(6).image(rgba)},
      {"palette index 5, past the palette's 1 colour)",
       RawPng().header(3).chunk("PLTE", {9, 9, 9}).image(std::vector<std::uint8_t>(32, 5)).end()},
      {"tRNS: out of place", paletted(indexes).chunk("tRNS", {0}).end()},
      {"tEXt: CRC error", RawPng().header(6).chunk("tEXt", {'a', 0, 'b'}, true).image(rgba).end()},
      {"palette index 5, past the palette's 2 colours", paletted(std::vector<std::uint8_t>(32, 5)).end()},
      {"tEXt: chunk data is too large", RawPng().header(6).chunkOfLength("tEXt", {'a', 0}, 0x7FFFFFFF)},
      {"zTXt: chunk data is too large", RawPng().header(6).chunkOfLength("zTXt", {'a', 0}, 0x7FFFFFFF)},
      {"compressed data goes on past the end of the image", RawPng().header(6).image(rgba, 40000).end()},
      {"more compressed data than a 32 x 32 image needs", RawPng().header(6).image(rgba, 0, 20000).end()},
      {"more chunks than a picture needs", unknowns[0].image(rgba).end()},
      {"more metadata than a picture needs", unknowns[1].image(rgba).end()},
      {"more image data chunks than a picture needs", unknowns[2].image(rgba).end()},
      // libpng would drop the colours that 1-bit indexes cannot reach.
      {"a palette of 4 colours, more than 1-bit indexes reach",
       RawPng().header(3, 1).chunk("PLTE", {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4}).image({0, 0, 0, 0}).end()},
  };
  PicPixels pixels{};
  for (const auto& [reason, png] : refused) {
    std::string error;
    EXPECT_FALSE(importPngBytes(png.bytes().data(), png.bytes().size(), exactAlpha, pixels, error)) << reason;
    EXPECT_NE(error.find(reason), std::string::npos) << error;
  }

  std::string error;
  const RawPng stored = RawPng().header(6).image(rgba, 0, 10).end();  // the same stream, not padded to excess
  EXPECT_TRUE(importPngBytes(stored.bytes().data(), stored.bytes().size(), exactAlpha, pixels, error))
      << error;
  const RawPng withText = RawPng()
                              .header(3)
                              .chunk("PLTE", palette)
                              .chunk("tRNS", {0})
                              .chunk("tEXt", std::vector<std::uint8_t>(200000, 'x'))
                              .image(indexes)
                              .chunk("iTXt", {'a', 0, 0, 0, 0, 0})
                              .end();
  ASSERT_TRUE(importPngBytes(withText.bytes().data(), withText.bytes().size(), exactAlpha, pixels, error))
      << error;
  for (std::size_t p = 0; p < pixels.size(); ++p) {
    EXPECT_EQ(pixels[p], p % 32 == 0 ? transparentPixel : 0x00FF00) << p;
  }
}

// The usual files, each read by the plain reader: vorna-unpack's own, and
// one with every filter, its image data in several chunks and metadata
// around it. Random bytes make every filter matter.
std::vector<std::vector<std::uint8_t>> usualRgbaFiles() {
  std::mt19937 random(5);
  const std::vector<std::uint8_t> gd = encodePicPng(pixelsOf(testsupport::randomSprite(random)));
  std::vector<std::uint8_t> image(std::size_t{32} * 128);
  for (std::uint8_t& byte : image) byte = static_cast<std::uint8_t>(random() % 7 == 0 ? 0 : random());
  const RawPng raw = RawPng()
                         .header(6)
                         .chunk("gAMA", {0, 0, 0xB1, 0x8F})
                         .chunk("tEXt", {'a', 0, 'b'})
                         .filteredImage(image, 700)
                         .chunk("tIME", {7, 0xE8, 1, 2, 3, 4, 5})
                         .end();
  return {gd, raw.bytes()};
}

TEST(PlainPng, ReadsTheUsualFilesAsLibpngDoes) {
  for (const std::vector<std::uint8_t>& png : usualRgbaFiles()) {
    RgbaRows plain{};
    RgbaRows rows{};
    std::string error;
    ASSERT_TRUE(readPlainPng(png.data(), png.size(), plain));
    ASSERT_TRUE(readPngRowsThroughLibpng(png.data(), png.size(), rows, error)) << error;
    EXPECT_EQ(plain, rows);
  }
}

// Files that differ from the usual form in one way each, which libpng
// refuses or reads: the plain reader must leave the first to it.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> nearlyUsualFiles() {
  const std::vector<std::uint8_t> rgba(std::size_t{32} * 4, 200);
  std::vector<std::uint8_t> stream = RawPng().image(rgba).bytes();  // IDAT's data from byte 16 on
  stream.assign(stream.begin() + 16, stream.end() - 4);
  const std::vector<std::uint8_t> half1(stream.begin(),
                                        stream.begin() + static_cast<long>(stream.size() / 2));
  const std::vector<std::uint8_t> half2(stream.begin() + static_cast<long>(stream.size() / 2), stream.end());
  std::vector<std::uint8_t> longer = stream;
  longer.insert(longer.end(), {1, 2, 3});
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files = {
      {"tRNS", RawPng().header(6).chunk("tRNS", {0, 0, 0, 0, 0, 0}).image(rgba).end().bytes()},
      {"PLTE", RawPng().header(6).chunk("PLTE", {1, 2, 3}).image(rgba).end().bytes()},
      {"a critical chunk of no meaning", RawPng().header(6).chunk("ABCD", {}).image(rgba).end().bytes()},
      {"a name with a digit", RawPng().header(6).chunk("tEX1", {}).image(rgba).end().bytes()},
      {"IEND with data", RawPng().header(6).image(rgba).chunk("IEND", {0}).bytes()},
      {"metadata past libpng's limit",
       RawPng().header(6).chunk("tEXt", std::vector<std::uint8_t>((1 << 20) + 1)).image(rgba).end().bytes()},
      {"data past the stream", RawPng().header(6).chunk("IDAT", longer).end().bytes()},
      {"a stream of 10 bytes more than the image", RawPng().header(6).image(rgba, 10).end().bytes()},
      {"image data after metadata after image data",
       RawPng().header(6).chunk("IDAT", half1).chunk("tEXt", {'a', 0}).chunk("IDAT", half2).end().bytes()},
      {"an empty IDAT between",
       RawPng().header(6).chunk("IDAT", half1).chunk("IDAT", {}).chunk("IDAT", half2).end().bytes()},
      {"an empty IDAT after", RawPng().header(6).image(rgba).chunk("IDAT", {}).end().bytes()},
      {"the stream cut in half", RawPng().header(6).chunk("IDAT", half1).end().bytes()},
      {"bytes after IEND", RawPng().header(6).image(rgba).end().chunk("IDAT", {9}).bytes()},
  };
  // A stream whose header declares a window of 256 bytes, and whose rows
  // repeat every eighth: matches reach 1,032 bytes back.
  std::mt19937 random(9);
  std::vector<std::uint8_t> raw;
  std::vector<std::uint8_t> eightRows(std::size_t{8} * 129);
  for (std::uint8_t& byte : eightRows) byte = static_cast<std::uint8_t>(random());
  for (std::size_t y = 0; y < 32; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), eightRows.begin() + static_cast<long>(y % 8 * 129 + 1),
               eightRows.begin() + static_cast<long>(y % 8 * 129 + 129));
  }
  std::vector<std::uint8_t> small(compressBound(static_cast<uLong>(raw.size())));
  uLongf smallSize = static_cast<uLongf>(small.size());
  compress(small.data(), &smallSize, raw.data(), static_cast<uLong>(raw.size()));
  small.resize(smallSize);
  small[0] = 0x08;                                         // deflate, a window of 256 bytes
  small[1] = static_cast<std::uint8_t>(31 - 0x0800 % 31);  // the header's check
  files.emplace_back("a window of 256 bytes", RawPng().header(6).chunk("IDAT", small).end().bytes());
  // Around the most compressed data PngInput lets libpng read after the
  // start of the last row.
  for (std::size_t blocks = 560; blocks < 620; ++blocks) {
    files.emplace_back(std::to_string(blocks) + " empty blocks after the image",
                       RawPng().header(6).image(rgba, 0, 0, blocks).end().bytes());
  }
  return files;
}

// Whatever a change to a usual file makes of it, the plain reader takes it
// only if libpng takes it too, to the same rows: each byte changed in two
// bits, with the chunk's CRC left wrong and made right again (so that the
// change gets past the CRC to what reads the chunk), and the file cut at
// every length; the same for the nearly usual files.
TEST(PlainPng, TakesNothingThatLibpngRefusesOrReadsOtherwise) {
  int taken = 0;
  std::vector<std::string> disagreements;
  const auto check = [&](const std::vector<std::uint8_t>& png, const std::string& what) {
    RgbaRows plain{};
    if (!readPlainPng(png.data(), png.size(), plain)) return;
    ++taken;
    RgbaRows rows{};
    std::string error;
    if (!readPngRowsThroughLibpng(png.data(), png.size(), rows, error) || rows != plain) {
      disagreements.push_back(what + (error.empty() ? ": other rows" : ": " + error));
    }
  };
  for (const std::vector<std::uint8_t>& png : usualRgbaFiles()) {
    // Where each chunk's type starts and its data ends, to find the one a
    // byte lies in.
    std::vector<std::pair<std::size_t, std::size_t>> chunks;
    for (std::size_t at = 8; at + 12 <= png.size(); at = chunks.back().second + 4) {
      const std::size_t length = std::size_t{png[at]} << 24 | std::size_t{png[at + 1]} << 16 |
                                 std::size_t{png[at + 2]} << 8 | png[at + 3];
      chunks.emplace_back(at + 4, at + 8 + length);
    }
    for (std::size_t at = 0; at < png.size(); ++at) {
      for (const int bit : {0x01, 0x80}) {
        std::vector<std::uint8_t> changed = png;
        changed[at] = static_cast<std::uint8_t>(changed[at] ^ bit);
        const std::string what = "byte " + std::to_string(at) + " ^ " + std::to_string(bit);
        check(changed, what);
        for (const auto& [type, dataEnd] : chunks) {
          if (at < type || at >= dataEnd) continue;
          const auto crc =
              static_cast<std::uint32_t>(crc32(0, changed.data() + type, static_cast<uInt>(dataEnd - type)));
          for (std::size_t k = 0; k < 4; ++k) {
            changed[dataEnd + k] = static_cast<std::uint8_t>(crc >> (24 - 8 * k));
          }
          check(changed, what + ", CRC made right");
        }
      }
    }
    for (std::size_t size = 0; size < png.size(); ++size) {
      check({png.begin(), png.begin() + static_cast<long>(size)}, "cut to " + std::to_string(size));
    }
  }
  for (const auto& [what, png] : nearlyUsualFiles()) check(png, what);
  EXPECT_EQ(disagreements.size(), 0u) << (disagreements.empty() ? "" : "the first: " + disagreements[0]);
  // Changes to metadata leave files that both take.
  EXPECT_GT(taken, 0);
}

}  // namespace
