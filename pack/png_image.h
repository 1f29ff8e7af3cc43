#pragma once

// A PNG read whole as 8-bit RGBA by libpng, as vorna-pack reads a pic's and
// vorna-sheet a sheet's: without any gamma or colour conversion, palette and
// grey images expanded to RGB, tRNS to alpha, 16-bit samples cut to their
// high byte, interlaced images de-interlaced; and taken only as it is (see
// pack/png_import.h), within the bounds its PngInput sets.

#include <png.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "convert/walk_runs.h"
#include "pack/png_input.h"

// Opens the image file `path`, which must be a regular file (it is opened
// without waiting, so a FIFO is refused, not waited on), and looks at it
// (`info`): its descriptor, or -1 with `error` saying why.
int openImageFile(const std::string& path, struct stat& info, std::string& error);

// Which sizes a reading takes, and where their rows go.
class ImageSize {
 public:
  virtual ~ImageSize() = default;
  // Whether a `width` x `height` image is taken; when not, `error` says why.
  virtual bool takes(std::uint32_t width, std::uint32_t height, std::string& error) const = 0;
  // Room for the rows of a size taken: `height` rows of `width` RGBA pixels,
  // back to back.
  virtual png_bytep room(std::uint32_t width, std::uint32_t height) = 0;
};

// Reads the image from `input` into the room `size` gives. False, with
// `error` set, when it is no PNG that libpng reads to its end without a
// repair, or of a size not taken.
bool readImage(PngInput& input, ImageSize& size, std::string& error);
// The same in two steps, for a caller that looks at the bytes between them:
// the signature, then the rest.
bool readSignature(PngInput& input, std::string& error);
bool readImageAfterSignature(PngInput& input, ImageSize& size, std::string& error);

// The first pixel whose alpha is neither 0 nor 255, where one refuses.
struct PartialAlpha {
  int x = 0;
  int y = 0;
  int alpha = 0;
};

// The alpha rule, over a pic's 32 rows of 32 RGBA pixels back to back: alpha
// 255 (or at least the cutoff) is an opaque pixel in its colour, alpha 0 (or
// below the cutoff) a transparent one; without a cutoff any other alpha
// refuses the image at its first such pixel, `first`.
bool applyAlphaRule(const png_byte* rgba, int alphaCutoff, PicPixels& pixels, PartialAlpha& first);
