// Runs the real vorna-sheet (with vorna-unpack and vorna-pack around it) in
// fresh directories: sheets joined and cut back, edits that reach the
// archive, sheets refused and bad command lines.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "testsupport/archive_writer.h"
#include "testsupport/png_reader.h"
#include "testsupport/png_writer.h"
#include "testsupport/sample_archives.h"
#include "testsupport/scratch.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ArchiveWriter;
using testsupport::Bytes;
using testsupport::PngImage;
using testsupport::ProgramRun;
using testsupport::readFile;
using testsupport::Rgb;
using testsupport::ScratchDir;
using testsupport::Sprite;

ProgramRun sheet(const fs::path& dir, const std::vector<std::string>& args) {
  return testsupport::runProgram(testsupport::programUnderTest(VORNA_SHEET), dir, args);
}

ProgramRun unpack(const fs::path& dir) {
  return testsupport::runProgram(testsupport::programUnderTest(VORNA_UNPACK), dir);
}

std::string png(int id) { return std::to_string(id) + ".png"; }

// Every file in the directory with its content.
std::map<std::string, Bytes> snapshot(const fs::path& dir) {
  std::map<std::string, Bytes> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    files[entry.path().filename().string()] = readFile(entry.path());
  }
  return files;
}

// `slots` slots of random sprites, about one in eight an empty slot and one
// in ten a pic with no pixels.
Bytes randomArchive(std::mt19937& random, int slots) {
  ArchiveWriter writer;
  for (int id = 1; id <= slots; ++id) {
    const auto kind = random() % 40;
    if (kind < 5) {
      writer.addEmptySlot();
    } else if (kind < 9) {
      writer.addPic({});
    } else {
      writer.addSprite(testsupport::randomSprite(random));
    }
  }
  return writer.bytes();
}

// The pixels of tile (`column`, `row`) as the 32 rows of a pic's image.
std::vector<std::uint8_t> tilePixels(const PngImage& image, int column, int row) {
  std::vector<std::uint8_t> pixels;
  for (int y = 0; y < 32; ++y) {
    const auto start = image.pixels.begin() + (static_cast<std::ptrdiff_t>(row * 32 + y) * image.width +
                                               static_cast<std::ptrdiff_t>(column) * 32) *
                                                  4;
    pixels.insert(pixels.end(), start, start + std::ptrdiff_t{32} * 4);
  }
  return pixels;
}

// Where pic `first` + k lies on a sheet `columns` wide of `tiles` tiles.
void tileOf(int k, int columns, int tiles, bool reverse, int& column, int& row) {
  const int at = reverse ? tiles - 1 - k : k;
  column = at % columns;
  row = at / columns;
}

bool hasOpaquePixel(const PngImage& image) {
  for (std::size_t at = 3; at < image.pixels.size(); at += 4) {
    if (image.pixels[at] == 255) return true;
  }
  return false;
}

std::string cutSummary(const std::string& sheetName, int first, int tiles, int unchanged) {
  const std::string pics = tiles == 1 ? png(first) : png(first) + " ... " + png(first + tiles - 1);
  return "vorna-sheet: cut " + sheetName + " into " + pics + ": " + std::to_string(tiles) +
         (tiles == 1 ? " pic, " : " pics, ") + std::to_string(unchanged) + " unchanged\n";
}

// Random archives, unpacked, joined over random ranges (empty slots and
// pics past the archive's last among them), random widths and either
// order: each tile shows its pic's PNG exactly (or nothing, for a pic with
// none), and the sheet cut into a directory that lacks some of those PNGs
// writes them back byte for byte, leaves the others, and writes no other
// file (none for a tile that is empty where there was no PNG).
TEST(Sheet, JoinedSheetCutBackGivesTheSamePngs) {
  std::mt19937 random(7);
  for (int round = 0; round < 10; ++round) {
    ScratchDir dir;
    const int slots = 1 + static_cast<int>(random() % 90);
    testsupport::writeFile(dir / "vorna.spr", randomArchive(random, slots));
    ASSERT_EQ(unpack(dir.path()).exitStatus, 0);
    const int first = 1 + static_cast<int>(random() % static_cast<unsigned>(slots + 4));
    const int count = 1 + static_cast<int>(random() % 80);
    const int last = first + count - 1;
    const std::string range = std::to_string(first) + "-" + std::to_string(last);
    std::vector<std::string> args = {"join", range};
    int columns = 1;
    while (columns * columns < count) ++columns;
    if (random() % 3 != 0) {
      columns = (count + 63) / 64 + static_cast<int>(random() % 20);
      args.insert(args.end(), {"--columns", std::to_string(columns)});
    }
    const bool reverse = random() % 2 == 0;
    if (reverse) args.emplace_back(random() % 2 == 0 ? "--reverse" : "-r");
    const int rows = (count + columns - 1) / columns;
    const int tiles = columns * rows;
    const std::string where = "round " + std::to_string(round) + ": " + range + ", " +
                              std::to_string(columns) + " columns" + (reverse ? ", reversed" : "");

    ProgramRun run = sheet(dir.path(), args);
    ASSERT_EQ(run.exitStatus, 0) << where << run.errors;
    EXPECT_EQ(run.output, "vorna-sheet: wrote " + range + ".png: " + std::to_string(count) +
                              (count == 1 ? " pic, " : " pics, ") + std::to_string(columns) + " x " +
                              std::to_string(rows) + "\n")
        << where;
    const auto joined = testsupport::readPng(dir / (range + ".png"));
    ASSERT_TRUE(joined) << where;
    ASSERT_EQ(joined->width, static_cast<std::uint32_t>(32 * columns)) << where;
    ASSERT_EQ(joined->height, static_cast<std::uint32_t>(32 * rows)) << where;
    std::string notes;
    const std::vector<std::uint8_t> clear = [] {
      std::vector<std::uint8_t> pixels;
      for (int p = 0; p < 1024; ++p) pixels.insert(pixels.end(), {128, 128, 128, 0});
      return pixels;
    }();
    std::set<std::string> written;  // the PNGs the cut must write
    for (int k = 0; k < tiles; ++k) {
      int column = 0;
      int row = 0;
      tileOf(k, columns, tiles, reverse, column, row);
      const auto pic = k < count ? testsupport::readPng(dir / png(first + k)) : std::nullopt;
      if (k < count && !pic) {
        notes += "vorna-sheet: " + png(first + k) + ": missing: its tile is transparent\n";
      }
      EXPECT_EQ(tilePixels(*joined, column, row), pic ? pic->pixels : clear)
          << where << ", pic " << first + k;
      if (pic && hasOpaquePixel(*pic)) written.insert(png(first + k));
    }
    EXPECT_EQ(run.errors, notes) << where;

    // The cut goes to a directory that holds a random part of the pics'
    // PNGs; the rest it writes anew.
    fs::create_directory(dir / "cut");
    std::set<std::string> kept;
    for (int id = first; id <= last; ++id) {
      if (fs::exists(dir / png(id)) && random() % 3 == 0) {
        fs::copy_file(dir / png(id), dir / "cut" / png(id));
        kept.insert(png(id));
        written.erase(png(id));
      }
    }
    args = {"cut", range + ".png", std::to_string(first), "cut"};
    if (reverse) args.emplace_back("--reverse");
    run = sheet(dir.path(), args);
    ASSERT_EQ(run.exitStatus, 0) << where << run.errors;
    EXPECT_EQ(run.errors, "") << where;
    EXPECT_EQ(run.output, cutSummary(range + ".png", first, tiles, tiles - static_cast<int>(written.size())))
        << where;
    std::set<std::string> expected = kept;
    expected.insert(written.begin(), written.end());
    std::set<std::string> names;
    for (const auto& [name, bytes] : snapshot(dir / "cut")) {
      names.insert(name);
      EXPECT_EQ(bytes, readFile(dir / name)) << where << ", " << name;
    }
    EXPECT_EQ(names, expected) << where;
  }
}

// Flips pixel `p` of the tile at (`column`, `row`) between transparent and a
// random opaque colour, in the sheet's RGBA rows and in its pic's sprite.
void flipPixel(std::vector<std::uint8_t>& rows, std::uint32_t width, int column, int row, int p,
               Sprite& sprite, std::mt19937& random) {
  const std::size_t at = ((static_cast<std::size_t>(row) * 32 + static_cast<std::size_t>(p / 32)) * width +
                          static_cast<std::size_t>(column) * 32 + static_cast<std::size_t>(p % 32)) *
                         4;
  auto& pixel = sprite[static_cast<std::size_t>(p)];
  if (pixel) {
    pixel.reset();
    std::fill_n(rows.begin() + static_cast<std::ptrdiff_t>(at), 4, 0);
  } else {
    pixel = Rgb{static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
                static_cast<std::uint8_t>(random())};
    rows[at] = pixel->red;
    rows[at + 1] = pixel->green;
    rows[at + 2] = pixel->blue;
    rows[at + 3] = 255;
  }
}

// The sprite a PNG written by vorna-unpack shows.
Sprite spriteOf(const PngImage& image) {
  Sprite sprite;
  for (int p = 0; p < 1024; ++p) {
    const auto rgba = image.rgba(p % 32, p / 32);
    if (rgba[3] == 255) sprite[static_cast<std::size_t>(p)] = Rgb{rgba[0], rgba[1], rgba[2]};
  }
  return sprite;
}

std::uint32_t offsetOf(const Bytes& archive, int id) {
  const std::size_t slot = 6 + 4 * static_cast<std::size_t>(id - 1);
  return archive.at(slot) | std::uint32_t{archive.at(slot + 1)} << 8 |
         std::uint32_t{archive.at(slot + 2)} << 16;
}

// A joined sheet with random pixels of random tiles flipped (an empty
// slot's tile among them, now and then), cut back in place and packed:
// exactly the edited pics change, in the counts of both programs, in the
// archive's table (every other pic keeps its entry and its block, byte for
// byte) and in what vorna-unpack then draws.
TEST(Sheet, CutThenPackChangesExactlyTheEditedPics) {
  std::mt19937 random(3);
  for (int round = 0; round < 4; ++round) {
    ScratchDir dir;
    const int slots = 30 + static_cast<int>(random() % 70);
    const Bytes base = randomArchive(random, slots);
    testsupport::writeFile(dir / "vorna.spr", base);
    ASSERT_EQ(unpack(dir.path()).exitStatus, 0);
    const auto before = snapshot(dir.path());
    // To the archive's last slot, so that the tiles past it have no pic.
    const int first = 1 + static_cast<int>(random() % static_cast<unsigned>(slots));
    const int count = slots - first + 1;
    const std::string range = std::to_string(first) + "-" + std::to_string(slots);
    const int columns = 1 + static_cast<int>(random() % 12);
    const bool reverse = random() % 2 == 0;
    std::vector<std::string> args = {"join", range, "-c", std::to_string(columns), "-o", "sheet.png"};
    if (reverse) args.emplace_back("--reverse");
    const std::string where = "round " + std::to_string(round) + ": " + range;
    ASSERT_EQ(sheet(dir.path(), args).exitStatus, 0) << where;
    auto image = testsupport::readPng(dir / "sheet.png");
    ASSERT_TRUE(image) << where;
    const int tiles = columns * ((count + columns - 1) / columns);

    std::map<int, Sprite> edited;  // by pic: what it must show
    int changed = 0;
    int added = 0;
    for (int k = 0; k < count; ++k) {
      if (random() % 4 != 0) continue;
      const int id = first + k;
      const auto original = testsupport::readPng(dir / png(id));
      Sprite& sprite = edited[id] = original ? spriteOf(*original) : Sprite{};
      ++(original ? changed : added);
      int column = 0;
      int row = 0;
      tileOf(k, columns, tiles, reverse, column, row);
      for (auto n = 1 + random() % 40; n > 0; --n) {
        flipPixel(image->pixels, image->width, column, row, static_cast<int>(random() % 1024), sprite,
                  random);
      }
      if (sprite == Sprite{}) flipPixel(image->pixels, image->width, column, row, 0, sprite, random);
    }
    testsupport::PngLayout layout;
    layout.width = image->width;
    layout.height = image->height;
    layout.rows = image->pixels;
    testsupport::writePngFile(dir / "sheet.png", layout);

    args = {"cut", "sheet.png", std::to_string(first)};
    if (reverse) args.emplace_back("--reverse");
    ProgramRun run = sheet(dir.path(), args);
    ASSERT_EQ(run.exitStatus, 0) << where << run.errors;
    EXPECT_EQ(run.output, cutSummary("sheet.png", first, tiles, tiles - static_cast<int>(edited.size())))
        << where;
    run = testsupport::runProgram(testsupport::programUnderTest(VORNA_PACK), dir.path());
    ASSERT_EQ(run.exitStatus, 0) << where << run.errors;
    int pics = 0;
    for (int id = 1; id <= slots; ++id) pics += offsetOf(base, id) != 0 ? 1 : 0;
    EXPECT_EQ(run.output, "vorna-pack: wrote vorna.spr: " + std::to_string(pics + added) + " pics, " +
                              std::to_string(changed) + " changed, " + std::to_string(pics - changed) +
                              " kept, " + std::to_string(added) +
                              " new (the old one kept as vorna.spr.bak)\n")
        << where;

    // Appended: the base's bytes but for the edited pics' offsets.
    Bytes packed = readFile(dir / "vorna.spr");
    ASSERT_GE(packed.size(), base.size()) << where;
    packed.resize(base.size());
    for (const auto& [id, sprite] : edited) {
      const std::size_t slot = 6 + 4 * static_cast<std::size_t>(id - 1);
      std::copy_n(base.begin() + static_cast<std::ptrdiff_t>(slot), 3,
                  packed.begin() + static_cast<std::ptrdiff_t>(slot));
    }
    EXPECT_TRUE(packed == base) << where
                                << ": a byte of the archive changed besides the edited pics' offsets";

    ScratchDir again;
    fs::copy_file(dir / "vorna.spr", again / "vorna.spr");
    ASSERT_EQ(unpack(again.path()).exitStatus, 0);
    for (const auto& [name, bytes] : snapshot(again.path())) {
      if (name == "vorna.spr") continue;
      const int id = std::stoi(name);
      if (edited.count(id) == 0) {
        EXPECT_TRUE(before.count(name) == 1 && before.at(name) == bytes) << where << ", " << name;
      } else {
        EXPECT_EQ(testsupport::compareWithSprite(*testsupport::readPng(again / name), edited[id]), "")
            << where << ", " << name;
      }
    }
    EXPECT_EQ(again.names().size(), before.size() + static_cast<std::size_t>(added)) << where;
  }
}

// An RGBA image of `width` x `height`, all transparent.
testsupport::PngLayout clearImage(std::uint32_t width, std::uint32_t height) {
  testsupport::PngLayout layout;
  layout.width = width;
  layout.height = height;
  layout.rows.assign(std::size_t{4} * width * height, 0);
  return layout;
}

void appendChunk(Bytes& png, const char* type, const Bytes& data) {
  const auto length = static_cast<std::uint32_t>(data.size());
  for (const int shift : {24, 16, 8, 0}) png.push_back(static_cast<std::uint8_t>(length >> shift));
  const std::size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  const auto crc =
      static_cast<std::uint32_t>(crc32(0, png.data() + start, static_cast<uInt>(png.size() - start)));
  for (const int shift : {24, 16, 8, 0}) png.push_back(static_cast<std::uint8_t>(crc >> shift));
}

// A `width` x 32 RGBA sheet whose image data is `data`, compressed by zlib
// at `level` (0: stored).
Bytes sheetWithData(const Bytes& data, std::uint32_t width = 64, int level = Z_DEFAULT_COMPRESSION) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header;
  for (const int shift : {24, 16, 8, 0}) header.push_back(static_cast<std::uint8_t>(width >> shift));
  header.insert(header.end(), {0, 0, 0, 32, 8, 6, 0, 0, 0});
  appendChunk(png, "IHDR", header);
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  Bytes compressed(size);
  compress2(compressed.data(), &size, data.data(), static_cast<uLong>(data.size()), level);
  compressed.resize(size);
  appendChunk(png, "IDAT", compressed);
  appendChunk(png, "IEND", {});
  return png;
}

// A sheet that cannot be taken writes nothing, says why naming the file
// (and for a pixel its pic and its place there, minding --reverse), with
// status 1; so does a join with a PNG or a directory it cannot read.
TEST(Sheet, BadSheetsWriteNothing) {
  ScratchDir dir;
  testsupport::writeFile(dir / "vorna.spr", testsupport::mixedArchive());
  ASSERT_EQ(unpack(dir.path()).exitStatus, 0);
  ASSERT_EQ(sheet(dir.path(), {"join", "1-4", "-o", "good.png"}).exitStatus, 0);
  const Bytes good = readFile(dir / "good.png");
  testsupport::writeFile(dir / "cut.png", Bytes(good.begin(), good.end() - 20));
  testsupport::writeFile(dir / ".vorna-1.tmp", good);
  testsupport::writePngFile(dir / "odd.png", clearImage(64, 40));
  testsupport::writePngFile(dir / "wide.png", clearImage(32 * 65, 32));
  testsupport::writePngFile(dir / "late.png", clearImage(64, 64));
  auto half = clearImage(64, 64);
  half.rows[(40 * 64 + 37) * 4 + 3] = 200;  // pixel (5, 8) of the bottom right tile
  testsupport::writePngFile(dir / "half.png", half);
  // Rows of 64 pixels and their filter bytes, then more.
  Bytes rows(std::size_t{32} * (1 + 64 * 4), 0);
  std::mt19937 random(1);
  Bytes noise(200 << 10);
  for (auto& byte : noise) byte = static_cast<std::uint8_t>(random());
  noise.insert(noise.begin(), rows.begin(), rows.end());
  testsupport::writeFile(dir / "bomb.png", sheetWithData(noise));
  rows.resize(rows.size() + (16 << 20), 0);
  testsupport::writeFile(dir / "zeros.png", sheetWithData(rows));
  testsupport::PngLayout halfPic;
  halfPic.rows.assign(std::size_t{32} * 32 * 4, 0);
  halfPic.rows[(2 * 32 + 1) * 4 + 3] = 1;
  testsupport::writePngFile(dir / "2.png", halfPic);
  const auto files = snapshot(dir.path());

  std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"odd.png", "1"}, "odd.png: is 64 x 40: a sheet's width and height are whole multiples of 32"},
      {{"wide.png", "1"}, "wide.png: is 2080 x 32: a sheet has at most 64 tiles a side (2048 x 2048)"},
      {{"late.png", "65533"}, "late.png: would give pics 65533 to 65536: pics go up to 65535"},
      {{"half.png", "10"},
       "half.png: pixel (5, 8) of pic 13's tile has alpha 200; only 0 and 255 are allowed without a cutoff, "
       "so nothing was written: to take soft edges as they are, give "
       "--alpha-cutoff 128 (alpha 128 and more is opaque, less transparent)"},
      {{"half.png", "10", "--reverse"},
       "half.png: pixel (5, 8) of pic 10's tile has alpha 200; only 0 and 255 are allowed without a cutoff, "
       "so nothing was written: to take soft edges as they are, give "
       "--alpha-cutoff 128 (alpha 128 and more is opaque, less transparent)"},
      {{"bomb.png", "1"},
       "bomb.png: is not a readable PNG (more compressed data than a sheet of its size needs)"},
      {{"zeros.png", "1"},
       "zeros.png: is not a readable PNG (compressed data goes on past the end of the image)"},
      {{"cut.png", "1"}, "cut.png: is not a readable PNG (the file ends inside a chunk)"},
      {{".vorna-1.tmp", "1"},
       ".vorna-1.tmp: is named as this program's temporary files are, and would be lost"},
  };
  // A DIRECTORY that is a file: each image is named with the reason
  // (Windows' C library gives another, and its own separator).
  if (!testsupport::underWine()) {
    std::string said;
    for (int id = 1; id <= 4; ++id) {
      said += std::string(id > 1 ? "\nvorna-sheet: " : "") + "cut.png/" + std::to_string(id) +
              ".png: cannot be written: Not a directory";
    }
    cases.push_back({{"good.png", "1", "cut.png"}, said});
  }
  for (const auto& [operands, error] : cases) {
    std::vector<std::string> args = {"cut"};
    args.insert(args.end(), operands.begin(), operands.end());
    const ProgramRun run = sheet(dir.path(), args);
    EXPECT_EQ(run.exitStatus, 1) << operands[0];
    EXPECT_EQ(run.output, "") << operands[0];
    EXPECT_EQ(run.errors, "vorna-sheet: " + error + "\n");
    EXPECT_EQ(snapshot(dir.path()), files) << operands[0];
  }
  ProgramRun run = sheet(dir.path(), {"join", "1-3"});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(
      run.errors,
      "vorna-sheet: 2.png: pixel (1, 2) has alpha 1; only 0 and 255 are allowed without a cutoff, so nothing "
      "was "
      "written: to take soft edges as they are, give --alpha-cutoff 128 (alpha 128 and more is opaque, less "
      "transparent)\n");
  run = sheet(dir.path(), {"join", "1-3", "-o", ".vorna-1-0123456789abcdef.tmp"});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.errors,
            "vorna-sheet: .vorna-1-0123456789abcdef.tmp: is named as this program's temporary files are, and "
            "would be lost\n");
  // A directory that cannot be read holds no pics to join: no sheet of nothing.
  for (const char* directory : {"absent", "odd.png"}) {
    run = sheet(dir.path(), {"join", "1-3", directory, "-o", "sheet.png"});
    EXPECT_EQ(run.exitStatus, 1) << directory;
    EXPECT_EQ(run.errors.rfind(std::string("vorna-sheet: ") + directory + ": cannot be read: ", 0), 0u)
        << run.errors;
  }
  EXPECT_EQ(snapshot(dir.path()), files);
  // Two files for one pic are refused, as vorna-pack refuses them (where
  // case tells names apart).
  if (!testsupport::underWine()) {
    testsupport::writeFile(dir / "3.PNG", readFile(dir / "3.png"));
    run = sheet(dir.path(), {"join", "3-4", "-o", "two.png"});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.errors, "vorna-sheet: 3.png: is pic 3's PNG as well as 3.PNG\n");
    EXPECT_FALSE(fs::exists(dir / "two.png"));
  }

  // With a cutoff the alpha counts as it says, in the pic it names.
  for (const int cutoff : {200, 201}) {
    run = sheet(dir.path(), {"cut", "half.png", "10", "--alpha-cutoff", std::to_string(cutoff)});
    ASSERT_EQ(run.exitStatus, 0) << run.errors;
    const bool opaque = cutoff <= 200;
    EXPECT_EQ(run.output, cutSummary("half.png", 10, 4, opaque ? 3 : 4));
    EXPECT_EQ(fs::exists(dir / "13.png"), opaque);
    if (opaque) {
      EXPECT_EQ(testsupport::readPng(dir / "13.png")->rgba(5, 8),
                (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
    }
    fs::remove(dir / "13.png");
  }
}

// A sheet of any width is taken whether its data is compressed or stored:
// the data libpng reads with its last row is that row, up to 16 KiB wide.
TEST(Sheet, WideSheetsOfStoredDataAreTaken) {
  for (const std::uint32_t width : {64u, 1024u, 2048u}) {
    ScratchDir dir;
    Bytes rows;
    for (int y = 0; y < 32; ++y) {
      rows.push_back(0);
      for (std::uint32_t x = 0; x < width; ++x) rows.insert(rows.end(), {255, 0, 0, 255});
    }
    const std::string name = "stored" + std::to_string(width) + ".png";
    testsupport::writeFile(dir / name, sheetWithData(rows, width, 0));
    const ProgramRun run = sheet(dir.path(), {"cut", name, "1"});
    EXPECT_EQ(run.exitStatus, 0) << width << ": " << run.errors;
    EXPECT_EQ(run.output, cutSummary(name, 1, static_cast<int>(width / 32), 0)) << width;
  }
}

// An N.png that is a FIFO gets its tile written through while someone
// reads it: the cut never waits for a writer, as looking at what an image
// holds would.
TEST(Sheet, CutWritesThroughAFifoItNeverReads) {
  if (testsupport::underWine()) GTEST_SKIP() << "Windows has no FIFOs";
  ScratchDir dir;
  testsupport::writeFile(dir / "vorna.spr", testsupport::mixedArchive());
  ASSERT_EQ(unpack(dir.path()).exitStatus, 0);
  ASSERT_EQ(sheet(dir.path(), {"join", "1-4", "-o", "sheet.png"}).exitStatus, 0);
  const Bytes image = readFile(dir / "3.png");
  ASSERT_FALSE(image.empty());
  fs::remove(dir / "3.png");
  ASSERT_EQ(mkfifo((dir / "3.png").c_str(), 0600), 0);
  const int reader = open((dir / "3.png").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const ProgramRun run = sheet(dir.path(), {"cut", "sheet.png", "1"});
  Bytes got;
  std::array<std::uint8_t, 4096> buffer{};
  for (ssize_t n = 0; (n = ::read(reader, buffer.data(), buffer.size())) > 0;) {
    got.insert(got.end(), buffer.begin(), buffer.begin() + n);
  }
  close(reader);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitStatus, 0) << run.errors;
  EXPECT_EQ(got, image);
}

// A link to a read-only image refuses the cut before any image is written,
// as the read-only image itself does.
TEST(Sheet, LinkToAReadOnlyImageRefusesTheCut) {
  if (testsupport::underWine()) GTEST_SKIP() << "no symbolic links under wine";
  ScratchDir dir;
  auto layout = clearImage(64, 32);
  layout.rows[3] = 255;  // pixel (0, 0) of pic 1, black
  testsupport::writePngFile(dir / "sheet.png", layout);
  testsupport::writeFile(dir / "kept.png", Bytes{1, 2, 3});
  fs::permissions(dir / "kept.png", fs::perms::owner_read);
  fs::create_symlink("kept.png", dir / "2.png");
  const ProgramRun run = sheet(dir.path(), {"cut", "sheet.png", "1"});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.errors, "vorna-sheet: 2.png: cannot be replaced: permission denied\n");
  EXPECT_EQ(dir.names(), (std::set<std::string>{"sheet.png", "kept.png", "2.png"}));
  EXPECT_EQ(readFile(dir / "kept.png"), (Bytes{1, 2, 3}));
}

// No sheet and no image is ever written over an archive: not by its name,
// nor through a link to it, nor as another name of DIRECTORY's.
TEST(Sheet, NeverWritesOverTheArchive) {
  ScratchDir dir;
  ScratchDir other;
  auto layout = clearImage(64, 32);
  layout.rows[3] = 255;  // pixel (0, 0) of pic 1, black
  testsupport::writePngFile(dir / "sheet.png", layout);
  testsupport::writePngFile(dir / "1.png", clearImage(32, 32));
  const Bytes archive{1, 2, 3};
  testsupport::writeFile(other / "vorna.spr", archive);
  const std::string spr = (other / "vorna.spr").string();
  const bool links = !testsupport::underWine();
  if (links) {
    fs::create_hard_link(other / "vorna.spr", other / "2.png");
    fs::create_symlink(spr, dir / "spr.png");
  }
  const auto files = snapshot(dir.path());
  const auto archives = snapshot(other.path());
  std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"join", "1-1", "-o", spr}, spr},
      {{"join", "1-1", "-o", (other / "VORNA.SPR").string()}, (other / "VORNA.SPR").string()},
  };
  if (links) {
    cases.push_back({{"join", "1-1", "-o", "spr.png"}, "spr.png"});
    cases.push_back({{"cut", "sheet.png", "1", other.path().string()}, (other / "2.png").string()});
  }
  for (const auto& [args, file] : cases) {
    const ProgramRun run = sheet(dir.path(), args);
    EXPECT_EQ(run.exitStatus, 1) << args[3];
    EXPECT_EQ(run.errors, "vorna-sheet: " + file +
                              ": is the archive vorna.spr, or another name of it, which vorna-sheet never "
                              "writes over\n");
    EXPECT_EQ(snapshot(dir.path()), files) << args[3];
    EXPECT_EQ(snapshot(other.path()), archives) << args[3];
  }
}

// In a directory that may be written and searched but not listed, an empty
// tile still makes no N.png where there was none.
TEST(Sheet, CutIntoADirectoryThatCannotBeListed) {
  if (testsupport::underWine()) GTEST_SKIP() << testsupport::wineRunsAsItsOwner;
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run the cut as user nobody";
  ScratchDir open;
  auto layout = clearImage(64, 32);
  layout.rows[3] = 255;  // pixel (0, 0) of pic 1, black
  testsupport::writePngFile(open / "sheet.png", layout);
  fs::permissions(open.path(), fs::perms::all);
  ScratchDir locked;
  fs::permissions(locked.path(), fs::perms::owner_all | fs::perms::group_write | fs::perms::group_exec |
                                     fs::perms::others_write | fs::perms::others_exec);
  const ProgramRun run = testsupport::runProgram(
      VORNA_SHEET, open.path(), {"cut", "sheet.png", "1", locked.path().string()}, /*unprivileged=*/true);
  EXPECT_EQ(run.exitStatus, 0) << run.errors;
  EXPECT_EQ(run.output, cutSummary("sheet.png", 1, 2, 1));
  EXPECT_EQ(locked.names(), (std::set<std::string>{"1.png"}));
}

// A bad command line writes nothing and gives status 2, the reason and the
// usage: getopt_long's refusals (an unknown option, also one among others
// in one argument, and a missing value) named as given, and a refused value
// with its own reason, in vorna-pack too.
TEST(Sheet, BadCommandLinesGiveStatus2AndTheUsage) {
  ScratchDir dir;
  testsupport::writeFile(dir / "vorna.spr", testsupport::mixedArchive());
  ASSERT_EQ(unpack(dir.path()).exitStatus, 0);
  const auto files = snapshot(dir.path());
  const std::string usage = "usage: vorna-sheet join FIRST-LAST";
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "say what to do: join or cut"},
      {{"split", "1-4"}, "there is no job 'split': join or cut"},
      {{"join", "4-1"}, "join takes a range of pics such as 100-103, not '4-1'"},
      {{"join", "1-4097"}, "1-4097: a sheet holds at most 4096 pics (64 x 64)"},
      {{"join", "1-4", "x", "y"}, "join takes FIRST-LAST and at most a directory"},
      {{"join", "1-4", "--columns=65"}, "--columns takes a number from 1 to 64, not '65'"},
      {{"join", "1-4", "--skip-empty"}, "--skip-empty is not an option of join"},
      {{"cut", "1-4.png", "0"}, "cut takes the sheet's first pic, a number from 1 to 65535, not '0'"},
      {{"cut", "1-4.png", "1", "-o", "x.png"}, "--output is not an option of cut"},
      {{"cut", "1-4.png", "1", "--alpha-cutoff", "0"},
       "--alpha-cutoff takes a number from 1 to 255, not '0'"},
      {{"join", "1-4", "--bogus=1"}, "unknown option --bogus"},
      {{"--reverse", "-xr", "join", "1-4"}, "unknown option -x"},
      {{"join", "1-4", "--col"}, "option --col needs a value"},
      {{"join", "1-4", "-rc"}, "option -c needs a value"},
      {{"join", "1-4", "--rev=yes"}, "option --rev takes no value"},
  };
  for (const auto& [args, error] : cases) {
    const ProgramRun run = sheet(dir.path(), args);
    const std::string said = args.empty() ? "(none)" : args.back();
    EXPECT_EQ(run.exitStatus, 2) << said;
    EXPECT_EQ(run.output, "") << said;
    EXPECT_EQ(run.errors.substr(0, run.errors.find('\n') + 1), "vorna-sheet: " + error + "\n") << said;
    EXPECT_EQ(run.errors.find(usage), run.errors.find('\n') + 1) << said;
  }
  // More pics than 64 rows hold: status 2 without the usage.
  const ProgramRun run = sheet(dir.path(), {"join", "1-65", "--columns", "1"});
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(run.errors,
            "vorna-sheet: 1-65 in 1 columns makes 65 rows, more than a sheet's 64: give more columns\n");
  EXPECT_EQ(snapshot(dir.path()), files);

  for (const auto& [args, error] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"--alpha-cutoff", "0"}, "--alpha-cutoff takes a number from 1 to 255, not '0'"},
           {{"--dry-run=1"}, "option --dry-run takes no value"}}) {
    const ProgramRun pack =
        testsupport::runProgram(testsupport::programUnderTest(VORNA_PACK), dir.path(), args);
    EXPECT_EQ(pack.exitStatus, 2);
    EXPECT_EQ(pack.errors.substr(0, pack.errors.find('\n') + 1), "vorna-pack: " + error + "\n");
  }
  EXPECT_EQ(snapshot(dir.path()), files);
}

}  // namespace
