/*
 * Tests the index pass and the block header read on small archives built in memory. Each test
 * checks the status, the ids and offsets listed, and the exact lines vorna-unpack prints,
 * including archives cut at every byte of a field and reads that fail.
 */
#include "archive/read_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/unpack_messages.h"
#include "testsupport/archive_writer.h"

namespace {

using testsupport::appendLe16;
using testsupport::appendLe32;
using testsupport::ArchiveFile;
using testsupport::Bytes;

// A 6-byte file header: a signature readIndex never examines, then the count as two little-endian
// bytes.
Bytes header(unsigned count) {
  Bytes out = {'s', 'i', 'g', '!'};
  appendLe16(out, count);
  return out;
}

struct IndexRun {
  IndexStatus status;
  PicList pics;
  std::string output;
};

// The index read, and the lines vorna-unpack says of it.
IndexRun index(const ArchiveFile& archive) {
  IndexRun run;
  const IndexResult result = readIndex(archive.get(), run.pics);
  run.status = result.status;
  // Only sayIndex is captured; readIndex prints nothing itself, so its result alone decides the
  // lines.
  testing::internal::CaptureStdout();
  sayIndex(result);
  run.output = testing::internal::GetCapturedStdout();
  return run;
}

// The block header read, and the line said when it is cut short.
ReadStatus readHeader(PicEntry& entry, const ArchiveFile& archive, std::string& said) {
  const ReadStatus status = readPicHeader(entry, archive.get());
  testing::internal::CaptureStdout();
  // A whole header says nothing, so an empty `said` means the read went through.
  if (status != ReadStatus::ok) sayPicCut(status, entry.id);
  said = testing::internal::GetCapturedStdout();
  return status;
}

IndexRun index(const Bytes& bytes) { return index(ArchiveFile(bytes)); }

// Pairs make the listed pics comparable with one expected vector in a single check.
std::vector<std::pair<int, int>> idsAndOffsets(const PicList& pics) {
  std::vector<std::pair<int, int>> out;
  for (const PicEntry& entry : pics) out.emplace_back(entry.id, entry.offset);
  return out;
}

TEST(ReadIndex, ListsNonEmptySlotsByTablePosition) {
  Bytes bytes = header(6);
  appendLe32(bytes, 0);           // 1: empty
  appendLe32(bytes, 288);         // 2
  appendLe32(bytes, 0x7F000000);  // 3: low three bytes zero, so empty whatever b3 holds
  appendLe32(bytes, 0x01000010);  // 4: b3 ignored, offset 16
  appendLe32(bytes, 0x00ABCDEF);  // 5: all 24 bits count
  appendLe32(bytes, 288);         // 6: same block as pic 2, still its own entry
  const IndexRun run = index(bytes);
  EXPECT_EQ(run.status, IndexStatus::whole);
  EXPECT_EQ(run.output, "Number of pics: 6\n");
  // Slots 1 and 3 leave gaps in the ids; nothing after them is renumbered.
  EXPECT_EQ(idsAndOffsets(run.pics),
            (std::vector<std::pair<int, int>>{{2, 288}, {4, 16}, {5, 0xABCDEF}, {6, 288}}));
}

TEST(ReadIndex, ZeroPicsListsNothing) {
  const IndexRun run = index(header(0));
  EXPECT_EQ(run.status, IndexStatus::whole);
  EXPECT_EQ(run.output, "Number of pics: 0\n");
  EXPECT_TRUE(run.pics.empty());
}

TEST(ReadIndex, ArchiveCutInsideTheHeaderListsNothing) {
  const Bytes whole = header(3);
  // Lengths 0 through 5, each short of the 6-byte header.
  for (std::size_t length = 0; length < whole.size(); ++length) {
    const IndexRun run = index(Bytes(whole.begin(), whole.begin() + static_cast<long>(length)));
    EXPECT_EQ(run.status, IndexStatus::cutInHeader) << length;
    EXPECT_EQ(run.output, "vorna.spr ends inside its header!\n") << length;
    EXPECT_TRUE(run.pics.empty());
  }
}

TEST(ReadIndex, ArchiveCutInsideTheTableKeepsTheWholeEntriesBeforeIt) {
  Bytes bytes = header(4);
  appendLe32(bytes, 100);
  appendLe32(bytes, 0);
  appendLe32(bytes, 200);
  // The table ends after pic 3; pic 4's entry has 0 to 3 of its bytes.
  for (int extra = 0; extra < 4; ++extra) {
    const IndexRun run = index(bytes);
    EXPECT_EQ(run.status, IndexStatus::cutInTable);
    EXPECT_EQ(run.output, "Number of pics: 4\nvorna.spr ends inside the offset table at pic 4!\n");
    // Pic 2's zero slot is skipped; pic 4 is never listed, however many of its bytes exist.
    EXPECT_EQ(idsAndOffsets(run.pics), (std::vector<std::pair<int, int>>{{1, 100}, {3, 200}}));
    // One more byte of pic 4's entry for the next pass; it never reaches 4, so 0x55 is never read
    // as an offset.
    bytes.push_back(0x55);
  }
}

TEST(ReadPicHeader, ReadsTheBlockHeaderAtTheOffset) {
  Bytes bytes = header(1);
  appendLe32(bytes, 12);
  // The header and table take bytes 0 to 9, so offset 12 skips the two 0xEE bytes, showing the
  // read seeks; size comes from bytes 3 and 4, 0x34 then 0x12, giving 0x1234.
  bytes.insert(bytes.end(), {0xEE, 0xEE, 0xAA, 0xBB, 0xCC, 0x34, 0x12});
  ArchiveFile archive(bytes);
  PicEntry entry(1);
  entry.offset = 12;
  EXPECT_EQ(readPicHeader(entry, archive.get()), ReadStatus::ok);
  EXPECT_EQ(entry.header, (std::array<std::uint8_t, 5>{0xAA, 0xBB, 0xCC, 0x34, 0x12}));
  EXPECT_EQ(entry.size, 0x1234);
}

TEST(ReadPicHeader, CutBlockHeaderIsReportedAndReadsAsEmpty) {
  Bytes bytes = header(1);
  appendLe32(bytes, 10);
  bytes.insert(bytes.end(), {1, 2, 3, 0xFF});  // size's high byte missing
  ArchiveFile archive(bytes);
  for (int offset : {10, 13, 14, 500}) {  // inside the header, at the end, past it
    PicEntry entry(7);
    entry.offset = offset;
    // A size of 99 beforehand shows the read resets it to 0 rather than leaving it.
    entry.size = 99;
    std::string said;
    EXPECT_EQ(readHeader(entry, archive, said), ReadStatus::end) << offset;
    EXPECT_EQ(said, "vorna.spr ends inside pic 7!\n");
    EXPECT_EQ(entry.size, 0) << offset;
  }
}

TEST(ReadIndex, ReadErrorsAreToldApartFromTheEnd) {
  Bytes bytes = header(2);
  appendLe32(bytes, 14);
  appendLe32(bytes, 14);
  bytes.insert(bytes.end(), {0, 0, 0, 9, 0});

  // With 5 as ArchiveFile's second argument the header read fails, and the line printed is the
  // read-error one, not the end-of-file one.
  IndexRun run = index(ArchiveFile(bytes, 5));
  EXPECT_EQ(run.status, IndexStatus::cutInHeader);
  EXPECT_EQ(run.output, "Unable to read vorna.spr!\n");

  // At 12, pic 1's entry (bytes 6 to 9) is whole and pic 2's is not, so exactly one entry is
  // listed.
  run = index(ArchiveFile(bytes, 12));
  EXPECT_EQ(run.status, IndexStatus::cutInTable);
  EXPECT_EQ(run.output, "Number of pics: 2\nUnable to read vorna.spr!\n");
  EXPECT_EQ(run.pics.size(), 1u);

  const ArchiveFile archive(bytes, 16);
  PicEntry entry(1);
  entry.offset = 14;
  std::string said;
  // A block header that fails to read also leaves size at 0 and is said as a read error.
  EXPECT_EQ(readHeader(entry, archive, said), ReadStatus::error);
  EXPECT_EQ(said, "Unable to read vorna.spr!\n");
  EXPECT_EQ(entry.size, 0);
}

}  // namespace
