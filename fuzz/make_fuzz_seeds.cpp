// make-fuzz-seeds: writes the fuzz targets' seed corpora. The archives are
// drawn by the test-support writer: whole archives of each shape the
// converter meets, and damaged ones that reach each of its failure paths.
// The PNGs come from the test-support PNG writer in every colour type, depth
// and interlacing, and laid out chunk by chunk (RawPng) where they are
// hostile; the zips from ZipWriter, and from minizip where it packs what
// ZipWriter never does.

#include <zip.h>
#include <zlib.h>

#include <array>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "testsupport/archive_writer.h"
#include "testsupport/png_writer.h"
#include "testsupport/raw_png.h"
#include "testsupport/sample_archives.h"
#include "web/page_zip.h"

namespace {

using testsupport::ArchiveWriter;
using testsupport::Bytes;
using testsupport::encodeRuns;
using testsupport::PngLayout;
using testsupport::RawPng;
using testsupport::Rgb;

Bytes randomArchive(unsigned seed, int count) {
  std::mt19937 random(seed);
  ArchiveWriter writer;
  for (int i = 0; i < count; ++i) {
    if (random() % 8 == 0) {
      writer.addEmptySlot(static_cast<std::uint8_t>(random()));
    } else if (i > 0 && random() % 8 == 0) {
      writer.addCopyOf(static_cast<int>(random() % static_cast<unsigned>(i)) + 1);
    } else {
      writer.addSprite(testsupport::randomSprite(random), random() % 2 == 0);
    }
  }
  return writer.bytes(seed % 2 == 1);
}

// Runs that push the cursor to its limits: warnings, huge counts, empty runs.
Bytes extremeRuns() {
  ArchiveWriter writer;
  writer.addPic(encodeRuns({{1025, {Rgb{1, 2, 3}}}}));
  writer.addPic(encodeRuns({{65535, {}}}));
  writer.addPic(encodeRuns({{0, {}}, {0, {}}, {1, {}}, {2, {Rgb{9, 9, 9}}}}));
  writer.addPic(encodeRuns({{1, std::vector<Rgb>(1100, Rgb{7, 7, 7})}}));
  writer.addPic(encodeRuns({{1000, {}}, {30, {Rgb{5, 5, 5}}}}));
  writer.addPic(encodeRuns({{0, std::vector<Rgb>(3, Rgb{1, 1, 1})}}), 65535);  // size past the data
  writer.addPic(encodeRuns({{0, std::vector<Rgb>(3, Rgb{1, 1, 1})}}), 5);      // size inside a run
  return writer.bytes();
}

// The signature marks reads from `failAt` on as failing (see the target).
Bytes failingFrom(Bytes archive, std::size_t failAt) {
  archive[0] = static_cast<std::uint8_t>(failAt);
  archive[1] = static_cast<std::uint8_t>(failAt >> 8);
  archive[2] = static_cast<std::uint8_t>(failAt >> 16);
  archive[3] = 0xEE;
  return archive;
}

std::vector<Bytes> seeds() {
  std::vector<Bytes> whole = {testsupport::handArchive(), testsupport::mixedArchive(),
                              testsupport::reversedArchive(), extremeRuns(), ArchiveWriter().bytes()};
  for (unsigned seed = 1; seed <= 4; ++seed) whole.push_back(randomArchive(seed, 3 + static_cast<int>(seed)));

  std::vector<Bytes> all = whole;
  for (const Bytes& archive : whole) {
    if (archive.size() < 8) continue;
    all.emplace_back(archive.begin(), archive.begin() + static_cast<long>(archive.size() / 2));
    all.emplace_back(archive.begin(), archive.end() - 1);
    all.push_back(failingFrom(archive, archive.size() - 2));
    all.push_back(failingFrom(archive, 9));
  }
  // A count far beyond the table, and offsets into the header and the table.
  Bytes bigCount = testsupport::mixedArchive();
  bigCount[4] = bigCount[5] = 0xFF;
  all.push_back(bigCount);
  Bytes overlapping = testsupport::handArchive();
  overlapping[6] = 1;
  overlapping[10] = 6;
  all.push_back(overlapping);
  return all;
}

// The pack target's input: an archive as the base, then edits and their count.
std::vector<Bytes> packSeeds(const std::vector<Bytes>& archives) {
  std::vector<Bytes> all;
  for (std::size_t i = 0; i < archives.size(); ++i) {
    Bytes unchanged = archives[i];
    unchanged.push_back(0);
    all.push_back(unchanged);
    // Pic 1 edited to a random sprite, pic 2 given the pixels it has, pic 9 added.
    Bytes edited = archives[i];
    edited.insert(edited.end(), {0, 0, static_cast<std::uint8_t>(i), 1, 0, 255, 8, 0, 7, 3});
    all.push_back(edited);
  }
  return all;
}

// A `width` x `height` image in the colour type and depth given, its
// samples drawn from `random`: alpha, a tRNS colour or palette alpha 0 or
// 255 alone, unless `partialAlpha`.
PngLayout randomLayout(std::mt19937& random, std::uint32_t width, std::uint32_t height, int colourType,
                       int depth, bool interlaced, bool partialAlpha = false) {
  PngLayout layout;
  layout.width = width;
  layout.height = height;
  layout.colourType = colourType;
  layout.bitDepth = depth;
  layout.interlaced = interlaced;
  const bool palette = colourType == PNG_COLOR_TYPE_PALETTE;
  const int samples = palette ? 1
                              : ((colourType & PNG_COLOR_MASK_COLOR) != 0 ? 3 : 1) +
                                    ((colourType & PNG_COLOR_MASK_ALPHA) != 0 ? 1 : 0);
  const unsigned most = (1U << depth) - 1;
  if (palette) {
    for (unsigned k = 0; k <= most; ++k) {
      layout.palette.push_back(png_color{static_cast<png_byte>(random()), static_cast<png_byte>(random()),
                                         static_cast<png_byte>(random())});
      if (k < most / 2 + 1) {
        layout.paletteAlpha.push_back(partialAlpha ? static_cast<std::uint8_t>(random())
                                      : k % 2 == 0 ? 0
                                                   : 255);
      }
    }
  } else if ((colourType & PNG_COLOR_MASK_ALPHA) == 0) {
    const auto key = static_cast<png_uint_16>(random() % (most + 1));
    layout.transparentColour = png_color_16{0, key, key, key, key};
  }
  const std::size_t rowBits = std::size_t{width} * static_cast<std::size_t>(samples * depth);
  const std::size_t rowBytes = (rowBits + 7) / 8;
  layout.rows.assign(rowBytes * height, 0);
  // Few values, so that tRNS colours match and the data compresses.
  std::array<unsigned, 4> values{};
  for (unsigned& value : values) value = static_cast<unsigned>(random()) % (most + 1);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::size_t bit = 0; bit < rowBits; bit += static_cast<std::size_t>(depth)) {
      const bool alphaSample = (colourType & PNG_COLOR_MASK_ALPHA) != 0 &&
                               (bit / static_cast<std::size_t>(depth)) % static_cast<std::size_t>(samples) ==
                                   static_cast<std::size_t>(samples - 1);
      unsigned value = values[random() % values.size()];
      if (alphaSample && !partialAlpha) value = random() % 2 == 0 ? 0 : most;
      std::uint8_t* row = &layout.rows[y * rowBytes];
      if (depth == 16) {
        row[bit / 8] = static_cast<std::uint8_t>(value >> 8);
        row[bit / 8 + 1] = static_cast<std::uint8_t>(value);
      } else {
        row[bit / 8] =
            static_cast<std::uint8_t>(row[bit / 8] | value << (8 - depth - static_cast<int>(bit % 8)));
      }
    }
  }
  return layout;
}

// Every colour type at every depth it has, plain and interlaced.
std::vector<PngLayout> everyKindOfPng(std::mt19937& random, std::uint32_t width, std::uint32_t height) {
  const std::vector<std::pair<int, std::vector<int>>> kinds = {
      {PNG_COLOR_TYPE_GRAY, {1, 2, 4, 8, 16}}, {PNG_COLOR_TYPE_RGB, {8, 16}},
      {PNG_COLOR_TYPE_PALETTE, {1, 2, 4, 8}},  {PNG_COLOR_TYPE_GRAY_ALPHA, {8, 16}},
      {PNG_COLOR_TYPE_RGB_ALPHA, {8, 16}},
  };
  std::vector<PngLayout> all;
  for (const auto& [type, depths] : kinds) {
    for (const int depth : depths) {
      for (const bool interlaced : {false, true}) {
        all.push_back(randomLayout(random, width, height, type, depth, interlaced));
      }
    }
  }
  return all;
}

std::vector<std::uint8_t> rgbaRow(std::uint8_t alpha) {
  std::vector<std::uint8_t> row;
  for (int x = 0; x < 32; ++x) row.insert(row.end(), {static_cast<std::uint8_t>(8 * x), 40, 90, alpha});
  return row;
}

// Files no encoder writes: repaired chunks, bombs and cuts, as the tests of
// PNG import make them.
std::vector<Bytes> hostilePngs() {
  const std::vector<std::uint8_t> palette = {255, 0, 0, 0, 255, 0};
  std::vector<std::uint8_t> indexes(32, 1);
  indexes[0] = 0;
  const std::vector<std::uint8_t> rgba = rgbaRow(255);
  const auto paletted = [&](const std::vector<std::uint8_t>& row) {
    return RawPng().header(3).chunk("PLTE", palette).image(row);
  };
  RawPng manyChunks = RawPng().header(6);
  for (int k = 0; k < 70; ++k) manyChunks.chunk("prVt", {1, 2, 3});
  RawPng endlessImageData = RawPng().header(6);
  for (int k = 0; k < 17000; ++k) endlessImageData.chunk("IDAT", {});
  std::vector<Bytes> all = {
      RawPng().header(3).chunk("PLTE", palette).chunk("tRNS", {0}, true).image(indexes).end().bytes(),
      RawPng().header(3).chunk("PLTE", palette).chunk("tRNS", {0, 255, 255}).image(indexes).end().bytes(),
      paletted(indexes).chunk("tRNS", {0}).end().bytes(),
      RawPng().header(6).chunk("tEXt", {'a', 0, 'b'}, true).image(rgba).end().bytes(),
      paletted(std::vector<std::uint8_t>(32, 5)).end().bytes(),
      RawPng().header(6).chunkOfLength("tEXt", {'a', 0}, 0x7FFFFFFF).bytes(),
      RawPng().header(6).chunkOfLength("IDAT", {0x78, 0x01}, 0x80000000).bytes(),
      RawPng().header(6).image(rgba, 4000).end().bytes(),
      RawPng().header(6).image(rgba, 0, 20000).end().bytes(),
      RawPng().header(6).image(rgba, 0, 0, 600).end().bytes(),
      manyChunks.image(rgba).end().bytes(),
      endlessImageData.image(rgba).end().bytes(),
      RawPng()
          .header(3, 1)
          .chunk("PLTE", {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4})
          .image({0, 0, 0, 0})
          .end()
          .bytes(),
      RawPng().header(6).image(rgbaRow(128)).end().bytes(),
      RawPng().header(6).image(rgba).end().chunk("IDAT", {9}).bytes(),
      RawPng().header(6).chunk("ABCD", {}).image(rgba).end().bytes(),
      RawPng().header(6, 8, 33, 32).image(std::vector<std::uint8_t>(std::size_t{33} * 4, 255)).end().bytes(),
      RawPng().header(6, 8, 0x7FFFFFFF, 0x7FFFFFFF).image(rgba).end().bytes(),
      RawPng().header(6, 8, 32, 32, 1).image(rgba).end().bytes(),
  };
  std::mt19937 random(12);
  std::vector<std::uint8_t> image(std::size_t{32} * 128);
  for (std::uint8_t& byte : image) byte = static_cast<std::uint8_t>(random() % 3 == 0 ? 0 : random() | 1);
  for (std::size_t k = 0; k < image.size(); k += 4) image[k + 3] = 255;
  const Bytes usual = RawPng()
                          .header(6)
                          .chunk("gAMA", {0, 0, 0xB1, 0x8F})
                          .chunk("tEXt", {'a', 0, 'b'})
                          .filteredImage(image, 700)
                          .chunk("tIME", {7, 0xE8, 1, 2, 3, 4, 5})
                          .end()
                          .bytes();
  all.push_back(usual);
  for (const std::size_t cut : {usual.size() / 3, usual.size() / 2, usual.size() - 13, usual.size() - 1}) {
    all.emplace_back(usual.begin(), usual.begin() + static_cast<long>(cut));
  }
  return all;
}

std::vector<Bytes> pngSeeds() {
  std::mt19937 random(21);
  std::vector<Bytes> all;
  for (const PngLayout& layout : everyKindOfPng(random, 32, 32)) all.push_back(testsupport::pngBytes(layout));
  all.push_back(
      testsupport::pngBytes(randomLayout(random, 32, 32, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, true)));
  all.push_back(testsupport::pngBytes(randomLayout(random, 32, 32, PNG_COLOR_TYPE_PALETTE, 4, true, true)));
  // The usual file of a random sprite, its data stored so that a change to
  // a pixel's byte keeps the stream whole.
  PngLayout sprite;
  for (const auto& pixel : testsupport::randomSprite(random)) {
    sprite.rows.insert(sprite.rows.end(),
                       {pixel ? pixel->red : std::uint8_t{0}, pixel ? pixel->green : std::uint8_t{0},
                        pixel ? pixel->blue : std::uint8_t{0}, pixel ? std::uint8_t{255} : std::uint8_t{0}});
  }
  all.push_back(testsupport::pngBytes(sprite));
  all.push_back(RawPng().header(6).image(rgbaRow(255), 0, 1).end().bytes());
  for (Bytes& png : hostilePngs()) all.push_back(std::move(png));
  return all;
}

// A sheet target's input: its settings, then the PNG.
Bytes sheetInput(int first, bool reverse, std::uint8_t cutoff, const Bytes& png) {
  Bytes input = {static_cast<std::uint8_t>(first - 1), static_cast<std::uint8_t>((first - 1) >> 8),
                 static_cast<std::uint8_t>(reverse ? 1 : 0), cutoff};
  input.insert(input.end(), png.begin(), png.end());
  return input;
}

std::vector<Bytes> sheetSeeds() {
  std::mt19937 random(34);
  std::vector<Bytes> all;
  int k = 0;
  for (const PngLayout& layout : everyKindOfPng(random, 64, 96)) {
    all.push_back(sheetInput(1 + 7 * k, k % 3 == 0, 0, testsupport::pngBytes(layout)));
    ++k;
  }
  const Bytes partial =
      testsupport::pngBytes(randomLayout(random, 96, 32, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, true));
  all.push_back(sheetInput(10, false, 0, partial));
  all.push_back(sheetInput(10, true, 128, partial));
  all.push_back(sheetInput(65535, false, 1, partial));  // past the last pic
  all.push_back(sheetInput(65533, true, 255, partial));
  for (const auto& [width, height] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
           {32, 32}, {2048, 32}, {32, 64 * 32}, {2080, 32}, {33, 32}, {64, 31}}) {
    const PngLayout layout = randomLayout(random, width, height, PNG_COLOR_TYPE_PALETTE, 2, false);
    all.push_back(sheetInput(1, false, 0, testsupport::pngBytes(layout)));
  }
  for (Bytes& png : hostilePngs()) all.push_back(sheetInput(5, false, 0, png));
  return all;
}

// A zip through minizip, to `path`: each file deflated and declared as
// `declared` bytes (its own size for 0), encrypted when `encrypted`.
void writeMinizip(const std::filesystem::path& path, const std::vector<Bytes>& files, std::size_t declared,
                  bool encrypted = false) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (zip == nullptr) throw std::runtime_error("cannot create " + path.string());
  for (std::size_t k = 0; k < files.size(); ++k) {
    const Bytes& file = files[k];
    uLongf packedSize = compressBound(static_cast<uLong>(file.size()));
    Bytes packed(packedSize);
    compress2(packed.data(), &packedSize, file.data(), static_cast<uLong>(file.size()), 9);
    // A raw deflate stream: zlib's two header bytes and four of Adler-32 off.
    const Bytes raw(packed.begin() + 2, packed.begin() + static_cast<long>(packedSize) - 4);
    const std::string name = std::to_string(k + 1) + ".png";
    zip_fileinfo info{};
    zipOpenNewFileInZip2(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 9, 1);
    zipWriteInFileInZip(zip, raw.data(), static_cast<unsigned>(raw.size()));
    zipCloseFileInZipRaw(zip, static_cast<uLong>(declared != 0 ? declared : file.size()),
                         crc32(0, file.data(), static_cast<uInt>(file.size())));
  }
  zipClose(zip, nullptr);
  if (encrypted) {
    Bytes bytes = testsupport::readFile(path);
    // The general purpose flags of the first entry, in its local header and
    // in the central directory.
    bytes.at(6) |= 1;
    for (std::size_t at = 0; at + 4 <= bytes.size(); ++at) {
      if (bytes[at] == 'P' && bytes[at + 1] == 'K' && bytes[at + 2] == 1 && bytes[at + 3] == 2) {
        bytes.at(at + 8) |= 1;
        break;
      }
    }
    testsupport::writeFile(path, bytes);
  }
}

Bytes zipWritten(const std::vector<std::pair<std::string, Bytes>>& files) {
  ZipWriter writer(ZipTime{2026, 12, 13, 6, 30, 12});
  Bytes zip;
  for (const auto& [name, bytes] : files) {
    if (!writer.add(name, bytes.data(), bytes.size())) {
      throw std::runtime_error("ZipWriter cannot add " + name);
    }
  }
  if (!writer.finish()) throw std::runtime_error("ZipWriter cannot finish");
  const Bytes all = writer.takeWritten();
  zip.insert(zip.end(), all.begin(), all.end());
  return zip;
}

// The zip target's recipe for ZipWriter (see the target): files, then a damage.
Bytes recipe(const std::vector<std::pair<std::string, Bytes>>& files, std::uint16_t at, std::uint8_t mask,
             std::uint8_t kind) {
  Bytes input;
  for (std::size_t k = 0; k < files.size(); ++k) {
    const auto& [name, bytes] = files[k];
    if (name.size() >= 32 || bytes.size() >= 2048) throw std::runtime_error("no recipe holds " + name);
    input.push_back(static_cast<std::uint8_t>(name.size() | (k % 2 == 1 ? 0x80 : 0)));
    for (const char c : name) input.push_back(static_cast<std::uint8_t>(c - ' '));
    input.push_back(static_cast<std::uint8_t>(bytes.size()));
    input.push_back(static_cast<std::uint8_t>(bytes.size() >> 8));
    input.insert(input.end(), bytes.begin(), bytes.end());
  }
  input.insert(input.end(), {static_cast<std::uint8_t>(at), static_cast<std::uint8_t>(at >> 8), mask, kind});
  return input;
}

// Zips of the few kinds, each a file of its own in `dir`: those minizip
// writes are written there directly.
void writeZipSeeds(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  std::mt19937 random(55);
  const Bytes png = testsupport::pngBytes(randomLayout(random, 32, 32, PNG_COLOR_TYPE_RGB_ALPHA, 8, false));
  const std::vector<std::pair<std::string, Bytes>> files = {
      {"1.png", png},
      {"edited/12.png", Bytes(png.begin(), png.begin() + 40)},
      {"folder/", {}},
      {"notes.txt", Bytes(9, 'n')},
      {"a\\b.png", Bytes(3, 1)}};
  int k = 0;
  const auto next = [&dir, &k](const char* extension) {
    return dir / ("seed-" + std::to_string(k++) + extension);
  };
  for (const Bytes& zip : {zipWritten(files), zipWritten({}), zipWritten({{"1.png", png}})}) {
    testsupport::writeFile(next(".zip"), zip);
  }
  for (const Bytes& input : {recipe(files, 0, 0, 0), recipe(files, 100, 0x5A, 1), recipe(files, 300, 0, 2),
                             recipe({}, 3, 0x80, 1)}) {
    testsupport::writeFile(next(".recipe"), input);
  }
  writeMinizip(next(".zip"), {png, Bytes(5000, 7)}, 0);
  writeMinizip(next(".zip"), {Bytes(1 << 20, 0)}, std::size_t{1} << 30);  // declared past any bound
  writeMinizip(next(".zip"), {Bytes(std::size_t{12} << 10, 0)}, 1000);    // declared short
  writeMinizip(next(".zip"), std::vector<Bytes>(20, Bytes(std::size_t{60} << 10, 0)), 0);  // a bomb
  writeMinizip(next(".zip"), {png}, 0, true);
  std::printf("%d seeds written to %s\n", k, dir.c_str());
}

void writeAll(const char* dir, const std::vector<Bytes>& all, const char* extension) {
  std::filesystem::create_directories(dir);
  for (std::size_t i = 0; i < all.size(); ++i) {
    testsupport::writeFile(std::filesystem::path(dir) / ("seed-" + std::to_string(i) + extension), all[i]);
  }
  std::printf("%zu seeds written to %s\n", all.size(), dir);
}

}  // namespace

// make-fuzz-seeds DIR [PACK_DIR [PNG_DIR [SHEET_DIR [ZIP_DIR]]]]: the
// archive target's seeds into DIR, the pack target's into PACK_DIR, and so
// on for each target named.
int main(int argc, char** argv) {
  if (argc < 2 || argc > 6) {
    std::fprintf(stderr, "usage: make-fuzz-seeds DIR [PACK_DIR [PNG_DIR [SHEET_DIR [ZIP_DIR]]]]\n");
    return 2;
  }
  try {
    const std::vector<Bytes> all = seeds();
    writeAll(argv[1], all, ".spr");
    if (argc > 2) writeAll(argv[2], packSeeds(all), ".spr");
    if (argc > 3) writeAll(argv[3], pngSeeds(), ".png");
    if (argc > 4) writeAll(argv[4], sheetSeeds(), ".sheet");
    if (argc > 5) writeZipSeeds(argv[5]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "make-fuzz-seeds: %s\n", error.what());
    return 1;
  }
  return 0;
}
