#pragma once

// Writing a planned archive, checked: where every block goes (the appended
// or the compact layout, and why), the archive written in that layout and
// read back with the converter's decoder. vorna-pack writes to a temporary
// file beside the output; a dry run and the web page write to memory.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_layout.h"
#include "pack/pack_messages.h"
#include "pack/pack_plan.h"

// Where every block goes, and the table that says so.
struct Placement {
  std::vector<TableEntry> entries;
  // Compact only: what follows the table, in order. A piece is either kept
  // base bytes or a new block.
  struct Piece {
    std::uint32_t baseOffset = 0;
    std::uint32_t length = 0;
    std::int32_t block = -1;
  };
  std::vector<Piece> pieces;
  int misfit = 0;  // the first pic whose block cannot start below offsetLimit, or 0
};

// The base's bytes with the new blocks appended; nullopt when one would start
// at or past offsetLimit.
std::optional<Placement> placeAppended(const PackPlan& plan, const BaseArchive& base);
// Header, table, then every block in use once, in id order.
Placement placeCompact(const PackPlan& plan);

// Writes the archive through `write`, which returns false when it fails.
using Sink = std::function<bool(const void* data, std::size_t size)>;
bool writeAppended(const PackPlan& plan, const Placement& placement, BaseArchive& base, const Sink& write);
bool writeCompact(const PackPlan& plan, const Placement& placement, const BaseArchive* base,
                  const Sink& write);

// Reads a written archive back with the converter's decoder: true when it has
// the planned count, every planned pic is listed and draws, decoded whole,
// exactly what it should, and every empty slot is empty. `bytes` holds its
// first `held` bytes: all of it, or at least the first baseBytesKept.
bool verifyPack(const std::uint8_t* bytes, std::size_t held, const PackPlan& plan);

// Where an archive is written, one attempt at a time: an attempt that does
// not read back as planned is discarded and another layout written. Each
// call that fails says why in failure().
class ArchiveOutput {
 public:
  virtual ~ArchiveOutput() = default;
  // Starts an empty archive.
  virtual bool start() = 0;
  // Appends bytes. False on any failure (a full disk).
  virtual bool write(const void* data, std::size_t size) = 0;
  // The archive written, as read back: its first `held` bytes, every byte a
  // block can reach.
  virtual bool readBack(const std::uint8_t*& bytes, std::size_t& held) = 0;
  // Gives up the attempt.
  virtual void discard() = 0;
  // What went wrong, as the end of a line "vorna-pack: FILE: ...".
  const std::string& failure() const { return failure_; }

 protected:
  std::string failure_;
};

// An archive written to memory: all of it, or (`keep`) its first bytes only,
// as far as blocks reach; `size` counts every byte written.
class MemoryOutput : public ArchiveOutput {
 public:
  explicit MemoryOutput(std::size_t keep = SIZE_MAX) : keep_(keep) {}
  bool start() override;
  bool write(const void* data, std::size_t size) override;
  bool readBack(const std::uint8_t*& bytes, std::size_t& held) override;
  void discard() override;
  ArchiveBytes& bytes() { return bytes_; }
  std::uint64_t size() const { return size_; }

 private:
  std::size_t keep_;
  ArchiveBytes bytes_;
  std::uint64_t size_ = 0;
};

// Writes the planned archive through `output` and checks it. The layout is
// the base's bytes with the new blocks appended when the plan allows it and
// `compact` was not asked for; otherwise, or when the appended archive does
// not read back as planned, the compact one. `reason` then says why compact
// was chosen, if it was not asked for. False, with `error` saying what went
// wrong with the output, when no archive was written: compact cannot address
// every block, the output failed, or (a bug) the compact archive does not
// read back as planned.
bool writeCheckedArchive(const PackPlan& plan, BaseArchive* base, bool compact, ArchiveOutput& output,
                         CompactReason& reason, std::string& error);
