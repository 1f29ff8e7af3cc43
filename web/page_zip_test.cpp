#include "web/page_zip.h"

#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "testsupport/archive_writer.h"
#include "testsupport/model_unpack.h"
#include "testsupport/png_reader.h"
#include "testsupport/png_writer.h"
#include "testsupport/sample_archives.h"
#include "testsupport/scratch.h"
#include "web/page_core.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Files = std::vector<std::pair<std::string, Bytes>>;

// A zip of `files` through ZipWriter, taken out in pieces at random points.
Bytes zipOf(const Files& files, std::mt19937& random) {
  ZipWriter writer(ZipTime{2026, 12, 13, 6, 30, 12});
  Bytes zip;
  const auto take = [&] {
    const Bytes piece = writer.takeWritten();
    zip.insert(zip.end(), piece.begin(), piece.end());
  };
  for (const auto& [name, bytes] : files) {
    EXPECT_TRUE(writer.add(name, bytes.data(), bytes.size())) << name;
    if (random() % 3 == 0) take();
  }
  EXPECT_TRUE(writer.finish());
  take();
  return zip;
}

// Every file of a zip, or the reason it is refused.
Files unzip(const Bytes& zip, std::string& error) {
  ZipReader reader;
  Files files;
  if (!reader.open(zip.data(), zip.size(), error)) return files;
  for (std::size_t k = 0; k < reader.entries().size(); ++k) {
    Bytes bytes;
    if (!reader.read(k, bytes, error)) return {};
    files.emplace_back(reader.entries()[k].path, bytes);
  }
  return files;
}

TEST(PageZip, WrittenInPiecesReadsBackWhole) {
  std::mt19937 random(7);
  // 65,535 entries: the count minizip's reader takes for one that overflowed.
  for (const std::size_t count : {0u, 1u, 5u, 300u, 65535u}) {
    Files files;
    for (std::size_t k = 0; k < count; ++k) {
      Bytes bytes(random() % (count > 300 ? 5 : 5000));
      for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
      files.emplace_back(std::to_string(k + 1) + ".png", bytes);
    }
    std::string error;
    EXPECT_EQ(unzip(zipOf(files, random), error), files) << count << " files: " << error;
  }
}

// A zip of no files, as ZipWriter writes one (its end record alone), with
// or without a comment, lists no entries.
TEST(PageZip, EmptyZipListsNoEntries) {
  std::mt19937 random(3);
  Bytes zip = zipOf({}, random);
  ASSERT_EQ(zip.size(), 22u);
  std::string error;
  EXPECT_TRUE(unzip(zip, error).empty());
  EXPECT_EQ(error, "");
  zip[20] = 5;
  zip.insert(zip.end(), {'n', 'o', 't', 'e', 's'});
  EXPECT_TRUE(unzip(zip, error).empty());
  EXPECT_EQ(error, "");
  // A comment longer than the record declares is no zip's.
  zip.push_back('!');
  EXPECT_TRUE(unzip(zip, error).empty());
  EXPECT_NE(error, "");
}

// The data must be the zip alone: a zip whose end is damaged is not read
// through a zip that one of its entries holds, and nothing before or after a
// zip is taken for part of it.
TEST(PageZip, OnlyTheZipItselfIsRead) {
  std::mt19937 random(5);
  const Bytes inner = zipOf({{"inner.png", Bytes(30, 4)}}, random);
  const Files files = {{"1.png", Bytes(20, 1)}, {"inner.zip", inner}};
  const Bytes zip = zipOf(files, random);
  std::string error;
  ASSERT_EQ(unzip(zip, error), files) << error;
  Bytes damaged = zip;
  damaged[damaged.size() - 22] ^= 0x5A;  // the end record's signature
  Bytes before = zip;
  before.insert(before.begin(), 0);
  Bytes after = zip;
  after.push_back(0);
  for (const Bytes& other : {damaged, before, after}) {
    error.clear();
    EXPECT_EQ(unzip(other, error), Files{});
    EXPECT_EQ(error, "is not a zip file, or it is damaged (its list of files cannot be read)");
  }
}

// Cut anywhere or changed anywhere, a zip is refused or read as it was
// written: never read as something else.
TEST(PageZip, DamagedZipsAreRefusedNeverMisread) {
  std::mt19937 random(11);
  const Files files = {{"1.png", Bytes(300, 1)}, {"folder/2.png", Bytes(40, 2)}, {"notes.txt", Bytes(9, 3)}};
  const Bytes zip = zipOf(files, random);
  for (std::size_t length = 0; length < zip.size(); ++length) {
    std::string error;
    const Files read = unzip(Bytes(zip.begin(), zip.begin() + static_cast<long>(length)), error);
    // (Only the end record's comment length lies in the last bytes.)
    EXPECT_TRUE(read.empty() ? !error.empty() : read == files) << length;
  }
  for (std::size_t at = 0; at < zip.size(); ++at) {
    Bytes changed = zip;
    changed[at] ^= 0x5A;
    std::string error;
    const Files read = unzip(changed, error);
    if (error.empty()) {
      // Only what no reader looks at (the time, the version made by) may change.
      ASSERT_EQ(read.size(), files.size()) << at;
      for (std::size_t k = 0; k < files.size(); ++k) EXPECT_EQ(read[k].second, files[k].second) << at;
    }
  }
}

// Deflated entries as a hostile zip would hold them: `copies` of `size`
// zero bytes each, declared as `declared` bytes unpacked.
Bytes bomb(std::size_t copies, std::size_t size, std::size_t declared) {
  Bytes zeros(size, 0);
  uLongf packedSize = compressBound(static_cast<uLong>(size));
  Bytes packed(packedSize);
  compress2(packed.data(), &packedSize, zeros.data(), static_cast<uLong>(size), 9);
  // A raw deflate stream: zlib's two header bytes and four of Adler-32 off.
  const Bytes raw(packed.begin() + 2, packed.begin() + static_cast<long>(packedSize) - 4);
  const uLong crc = crc32(0, zeros.data(), static_cast<uInt>(size));
  testsupport::ScratchDir dir;
  const std::string path = (dir / "bomb.zip").string();
  zipFile file = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  for (std::size_t k = 0; k < copies; ++k) {
    const std::string name = std::to_string(k + 1) + ".png";
    zipOpenNewFileInZip2(file, name.c_str(), nullptr, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 9, 1);
    zipWriteInFileInZip(file, raw.data(), static_cast<unsigned>(raw.size()));
    zipCloseFileInZipRaw(file, static_cast<uLong>(declared), crc);
  }
  zipClose(file, nullptr);
  return testsupport::readFile(dir / "bomb.zip");
}

TEST(PageZip, BombsAreRefusedWithinBounds) {
  std::string error;
  // Declared too big for any pic's PNG: refused before a byte is unpacked.
  EXPECT_TRUE(unzip(bomb(1, 1 << 20, std::size_t{1} << 30), error).empty());
  EXPECT_NE(error.find("more than any pic's PNG"), std::string::npos) << error;
  // Declaring less than it unpacks to: what is past the size declared is
  // not unpacked, and the entry is damaged.
  error.clear();
  EXPECT_TRUE(unzip(bomb(1, 12 << 20, 1000), error).empty());
  EXPECT_NE(error.find("damaged"), std::string::npos) << error;
  // Each entry within the bound, all of them far past what the zip's size
  // could honestly hold.
  error.clear();
  EXPECT_TRUE(unzip(bomb(20, 8 << 20, 8 << 20), error).empty());
  EXPECT_NE(error.find("zip bomb"), std::string::npos) << error;
}

// The page's zip of the opened archive.
Bytes exportZip(const std::int32_t* ids, int count) {
  const std::int32_t time[] = {2026, 12, 13, 6, 30, 12};
  Bytes zip;
  const auto take = [&] { zip.insert(zip.end(), pageResult(), pageResult() + pageResultSize()); };
  const int pics = pageExportBegin(ids, count, time);
  take();
  while (pageExportStep(2) < pics) take();
  take();
  EXPECT_TRUE(pageExportFinish());
  take();
  return zip;
}

// Takes `zip` back; the notes, or "refused: " and the notes.
std::string importZip(const Bytes& zip) {
  std::copy(zip.begin(), zip.end(), pageZipSpace(zip.size()));
  const int entries = pageZipOpen("edits.zip");
  int listed = 0;
  while (entries >= 0 && listed < entries && (listed = pageZipList(4)) >= 0) {
  }
  const int pics = entries < 0 || listed < 0 ? -1 : pageZipPics();
  int done = 0;
  while (pics >= 0 && done < pics && (done = pageZipImport(3)) >= 0) {
  }
  if (pics < 0 || done < 0 || !pageZipTake()) return std::string("refused: ") + pageNotes();
  return pageNotes();
}

std::vector<int> replaced() {
  std::vector<int> ids;
  for (int id = 1; id <= pageCount(); ++id) {
    if ((pageSlots()[id * pageSlotFields + slotFlags] & slotReplaced) != 0) ids.push_back(id);
  }
  return ids;
}

// The zip of every pic holds vorna-unpack's files, and taken back it
// changes nothing; with two PNGs edited, in a folder of its own, it replaces
// those two pics alone.
TEST(PageZips, ExportedZipTakenBackChangesOnlyTheEditedPics) {
  testsupport::ScratchDir dir;
  const Bytes archive = testsupport::mixedArchive();
  testsupport::writeFile(dir / "vorna.spr", archive);
  ASSERT_EQ(pageOpen((dir / "vorna.spr").c_str()), 0);
  std::string error;
  Files files = unzip(exportZip(nullptr, 0), error);
  ASSERT_EQ(error, "");
  const testsupport::ModelRun model = testsupport::modelUnpack(archive);
  std::vector<std::string> names;
  std::vector<std::string> wanted;
  for (const auto& [name, bytes] : files) names.push_back(name);
  for (const testsupport::ModelPic& pic : model.pics) wanted.push_back(std::to_string(pic.id) + ".png");
  wanted.emplace_back("vorna-unpack.txt");
  ASSERT_EQ(names, wanted);
  EXPECT_EQ(std::string(files.back().second.begin(), files.back().second.end()),
            model.output + "Exit status: " + std::to_string(model.exitStatus) + "\n");
  for (std::size_t k = 0; k < model.pics.size(); ++k) {
    testsupport::writeFile(dir / "check.png", files[k].second);
    const auto png = testsupport::readPng(dir / "check.png");
    ASSERT_TRUE(png) << files[k].first;
    EXPECT_EQ(testsupport::compareWithSprite(*png, model.pics[k].sprite), "") << files[k].first;
  }
  const std::string count = std::to_string(model.pics.size());
  EXPECT_EQ(
      importZip(zipOf(files, *std::make_unique<std::mt19937>(1))),
      "edits.zip: " + count + " PNGs, 0 replacing pics, " + count + " unchanged; 1 other file skipped.\n");
  EXPECT_EQ(replaced(), std::vector<int>{});

  for (auto& [name, bytes] : files) name.insert(0, "edited/");
  for (const std::size_t edited : {std::size_t{0}, model.pics.size() - 1}) {
    testsupport::Sprite sprite;
    sprite[edited] = testsupport::Rgb{9, 9, 9};
    testsupport::writeSpritePng(dir / "edit.png", sprite);
    files[edited].second = testsupport::readFile(dir / "edit.png");
  }
  EXPECT_EQ(importZip(zipOf(files, *std::make_unique<std::mt19937>(2))),
            "edits.zip: " + count + " PNGs, 2 replacing pics, " + std::to_string(model.pics.size() - 2) +
                " unchanged; 1 other file skipped.\n");
  EXPECT_EQ(replaced(), (std::vector<int>{model.pics.front().id, model.pics.back().id}));

  // A name that cannot be a pic's refuses the whole zip.
  files.emplace_back("07.png", files[0].second);
  EXPECT_EQ(importZip(zipOf(files, *std::make_unique<std::mt19937>(3))),
            "refused: vorna-pack: 07.png: is not a pic's name: pics are 1.png to 65535.png, without leading "
            "zeros\nNo file of this zip was taken.\n");
  pageClose();
}

// A PNG's bytes given again for another pic are that pic's PNG unchanged
// only when that pic draws the same: pic 4 shares pic 1's block, pic 3
// draws otherwise.
TEST(PageZips, SameBytesForAnotherPicChangeItOnlyWhenItDrawsOtherwise) {
  testsupport::ScratchDir dir;
  testsupport::writeFile(dir / "vorna.spr", testsupport::mixedArchive());
  ASSERT_EQ(pageOpen((dir / "vorna.spr").c_str()), 0);
  std::string error;
  const Files files = unzip(exportZip(nullptr, 0), error);
  ASSERT_EQ(files.front().first, "1.png");
  const Bytes& first = files.front().second;
  EXPECT_EQ(importZip(zipOf({{"1.png", first}, {"3.png", first}, {"4.png", first}},
                            *std::make_unique<std::mt19937>(4))),
            "edits.zip: 3 PNGs, 1 replacing pics, 2 unchanged; 0 other files skipped.\n");
  EXPECT_EQ(replaced(), std::vector<int>{3});
  pageClose();
}

}  // namespace
