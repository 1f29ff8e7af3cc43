#pragma once

// libFuzzer's mutations for the targets whose input holds a PNG: nearly
// every byte it changes fails a chunk's CRC or breaks the zlib stream, and
// the file is refused at once. So after most mutations the CRCs are made
// right again, and now and then the image data is inflated, mutated as the
// filtered rows it holds, and compressed again. Linked into the libFuzzer
// builds alone (LLVMFuzzerCustomMutator), not the replays.

#include <cstddef>
#include <cstdint>

// Where the PNG starts in each input of the target: its own settings come
// first. Each target that links the mutator defines it.
extern const std::size_t pngStartsAt;

// Mutates the PNG that starts `skip` bytes into `data` (`size` bytes, room
// for `maxSize`), as LLVMFuzzerCustomMutator does; the new size.
std::size_t mutatePng(std::uint8_t* data, std::size_t size, std::size_t maxSize, unsigned seed,
                      std::size_t skip);
