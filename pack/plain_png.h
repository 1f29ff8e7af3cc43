#pragma once

// The PNG that editors, and vorna-unpack through libgd, most often write for
// a pic, read without libpng: libpng inflates the image a row at a time,
// and zlib decodes a row of 129 bytes symbol by symbol through its slow
// path, at nearly twice the cost of the same symbols in one call for the
// whole image. So this form alone is read here, whole:
//
//   the signature; IHDR of a 32 x 32 image of 8-bit RGBA, not interlaced;
//   ancillary chunks other than tRNS; IDAT chunks, none empty, one after
//   another; ancillary chunks; IEND, empty.
//
// Every chunk whole in the bytes given, named with letters, within libpng's
// size limit and with its CRC right; the image data one zlib stream that
// gives exactly the 32 filtered rows and ends with the last IDAT's data,
// each row's filter one of the five; and within PngInput's bounds on chunks
// and compressed data. libpng, set up as importPng sets it up, reads every
// such file, to the same pixels. Anything else, a file that libpng refuses
// included, is left to libpng, which reads it or says why it refuses it.

#include <array>
#include <cstddef>
#include <cstdint>

#include "convert/walk_runs.h"

// A pic's rows, 8-bit RGBA, back to back.
using RgbaRows = std::array<std::array<std::uint8_t, std::size_t{4} * picSide>, picSide>;

// Fills `rows` from the PNG in `bytes` when it has the form above; false,
// with `rows` undefined, when it has not.
bool readPlainPng(const std::uint8_t* bytes, std::size_t size, RgbaRows& rows);
