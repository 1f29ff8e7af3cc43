/*
 * Reads a pic's PNG into its pixels. readPicRows checks the signature, then tries readPlainPng on
 * the bytes PngInput already holds and otherwise hands the file to libpng through
 * readImageAfterSignature. PicSize takes only 32 x 32 and offers its own RgbaRows as the room, so
 * both readers fill the same array. importFrom then applies the alpha rule to those rows. The
 * public readers differ only in where PngInput gets its bytes, and readPngRowsThroughLibpng skips
 * the plain reader so that its rows can be compared with that reader's.
 */
#include "pack/png_import.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "archive/archive_stream.h"
#include "pack/pack_messages.h"
#include "pack/plain_png.h"
#include "pack/png_image.h"
#include "pack/png_input.h"

namespace {

// A pic's PNG: 32 x 32, read into a pic's rows.
class PicSize : public ImageSize {
 public:
  bool takes(std::uint32_t width, std::uint32_t height, std::string& error) const override {
    if (width == picSide && height == picSide) return true;
    error = wrongSizeSaid(width, height);
    return false;
  }
  // Width and height can be ignored: takes has already refused every size but 32 x 32, and
  // rows[0].data() starts the 4,096 back-to-back bytes.
  png_bytep room(std::uint32_t /*width*/, std::uint32_t /*height*/) override { return rows[0].data(); }

  RgbaRows rows{};
};

// Reads a pic's rows: most PNGs without libpng (see plain_png.h), the rest,
// and every one when `libpngAlone`, through it.
bool readPicRows(PngInput& input, PicSize& size, std::string& error, bool libpngAlone = false) {
  if (!readSignature(input, error)) return false;
  std::size_t held = 0;
  const std::uint8_t* bytes = input.atHand(held);
  // When atHand gives no bytes, or the file is not of the plain form, libpng reads it and says why
  // when it refuses.
  if (!libpngAlone && bytes != nullptr && readPlainPng(bytes, held, size.rows)) return true;
  return readImageAfterSignature(input, size, error);
}

bool importFrom(PngInput& input, int alphaCutoff, PicPixels& pixels, std::string& error) {
  PicSize size;
  if (!readPicRows(input, size, error)) return false;
  PartialAlpha first;
  if (applyAlphaRule(size.rows[0].data(), alphaCutoff, pixels, first)) return true;
  error = refusalSaid(packText(PackText::partialAlpha, {std::to_string(first.x), std::to_string(first.y),
                                                        std::to_string(first.alpha)}),
                      PackText::cutoffHint);
  return false;
}

}  // namespace

bool parseAlphaCutoff(const std::string& text, int& cutoff, std::string& error) {
  const bool digits =
      !text.empty() && text.size() <= 3 && text.find_first_not_of("0123456789") == std::string::npos;
  // At most three digits keeps stoi in range: "007" gives 7 and is taken, while "0" and "256" are
  // refused.
  if (digits && std::stoi(text) >= 1 && std::stoi(text) <= 255) {
    cutoff = std::stoi(text);
    return true;
  }
  error = packText(PackText::badCutoff, {text});
  return false;
}

bool startsAsPng(const std::uint8_t* bytes, std::size_t size) {
  return size >= 8 && png_sig_cmp(bytes, 0, 8) == 0;
}

bool importPng(const std::string& path, int alphaCutoff, PicPixels& pixels, std::string& error,
               const struct stat* writing) {
  struct stat info {};
  const int fd = openImageFile(path, info, error);
  if (fd < 0) return false;
  // (Windows gives no file an inode number: there, names are all there is.)
  if (writing != nullptr && writing->st_ino != 0 && info.st_dev == writing->st_dev &&
      info.st_ino == writing->st_ino) {
    close(fd);
    error = packText(PackText::isTheArchive);
    return false;
  }
  PngInput input(fd);
  const bool imported = importFrom(input, alphaCutoff, pixels, error);
  close(fd);
  return imported;
}

bool importPngBytes(const std::uint8_t* data, std::size_t size, int alphaCutoff, PicPixels& pixels,
                    std::string& error) {
  PngInput input(data, size);
  return importFrom(input, alphaCutoff, pixels, error);
}

bool readPngRowsThroughLibpng(const std::uint8_t* data, std::size_t size, RgbaRows& rows,
                              std::string& error) {
  PngInput input(data, size);
  PicSize pic;
  if (!readPicRows(input, pic, error, /*libpngAlone=*/true)) return false;
  // The rows are copied out because `pic` is local to this call.
  rows = pic.rows;
  return true;
}
