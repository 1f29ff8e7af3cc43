#include "pack/png_input.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "convert/sheet_layout.h"
#include "pack/pack_messages.h"

// libpng's read function: every byte after the signature goes through it.
void PngInput::read(png_structp png, png_bytep out, std::size_t count) {
  auto* input = static_cast<PngInput*>(png_get_io_ptr(png));
  const std::size_t got = input->fetch(out, count);
  if (got != count) {
    // Nothing at all where the next chunk should start: the file is cut
    // after a whole chunk, before the IEND that every PNG ends with.
    const bool betweenChunks = got == 0 && input->headerHave_ == 0 && input->left_ == 0;
    png_error(png, packFixedText(input->failed() ? PackText::fileUnreadable
                                 : betweenChunks ? PackText::endsBeforeIend
                                                 : PackText::endsInChunk));
  }
  if (const char* why = input->follow(out, count)) png_error(png, why);
}

// Follows the chunks through `count` bytes: a length, a type, the data and
// a CRC each. A reason to refuse the file, or null.
const char* PngInput::follow(const png_byte* bytes, std::size_t count) {
  while (count > 0) {
    if (headerHave_ < header_.size()) {
      const std::size_t take = std::min(count, header_.size() - headerHave_);
      std::memcpy(header_.data() + headerHave_, bytes, take);
      headerHave_ += take;
      bytes += take;
      count -= take;
      if (headerHave_ < header_.size()) break;
      const std::uint32_t length = png_get_uint_32(header_.data());
      left_ = length + std::uint64_t{4};  // data and CRC
      const auto is = [this](const char* type) { return std::memcmp(header_.data() + 4, type, 4) == 0; };
      if (chunks_++ == 0 && !is("IHDR")) return packFixedText(PackText::firstNotIhdr);
      if (!is("IDAT") && !is("IEND") && !is("PLTE") && !is("tRNS") && !is("IHDR")) {
        if (++otherChunks_ > mostSkippedChunks) return packFixedText(PackText::tooManyChunks);
        // (One over libpng's limit is refused by libpng, with its reason.)
        if (length <= mostChunkBytes && (skippedBytes_ += length) > mostSkippedBytes) {
          return packFixedText(PackText::tooMuchMetadata);
        }
      }
      // Image data is counted without the CRCs, however it is split.
      if (is("IDAT") && (imageData_ += length) > mostImageData * tiles()) {
        return packFixedText(sheet_ ? PackText::tooMuchSheetData : PackText::tooMuchImageData);
      }
      if (is("IDAT") && ++imageChunks_ > mostImageChunks * tiles()) {
        return packFixedText(PackText::tooManyImageChunks);
      }
      if (is("PLTE")) paletteColours_ = length / 3;
      if (is("tRNS")) transparencyLength_ = length;
      dataLeft_ = is("IDAT") ? length : 0;
      inIhdr_ = is("IHDR");
      continue;
    }
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(count, left_));
    if (inIhdr_ && ihdrHave_ < ihdr_.size()) {
      const std::size_t kept = std::min(take, ihdr_.size() - ihdrHave_);
      std::memcpy(ihdr_.data() + ihdrHave_, bytes, kept);
      ihdrHave_ += kept;
    }
    const std::uint64_t data = std::min<std::uint64_t>(take, dataLeft_);
    dataLeft_ -= data;
    if (imageRead_ && (imageDataAfter_ += data) > mostDataAfterImage()) {
      return packFixedText(PackText::dataPastImage);
    }
    left_ -= take;
    bytes += take;
    count -= take;
    if (left_ == 0) headerHave_ = 0;
  }
  return nullptr;
}

// The next buffer of the file; false at its end or on an error.
bool PngInput::refill() {
  if (fd_ < 0) return false;
  for (;;) {
    const auto got = ::read(fd_, buffer_.get(), static_cast<unsigned>(bufferSize));
    if (got < 0 && errno == EINTR) continue;
    failed_ = got < 0;
    if (got <= 0) return false;
    at_ = 0;
    size_ = static_cast<std::size_t>(got);
    ++refills_;
    return true;
  }
}

std::uint64_t PngInput::tiles() const {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  if (!sheet_ || !declaredSize(width, height) || width % sheetTileSide != 0 || height % sheetTileSide != 0 ||
      width == 0 || height == 0 || width > sheetTileSide * mostSheetTiles ||
      height > sheetTileSide * mostSheetTiles) {
    return 1;
  }
  return std::uint64_t{width / sheetTileSide} * (height / sheetTileSide);
}

std::uint64_t PngInput::mostDataAfterImage() const {
  if (tiles() == 1) return mostImageDataAfterImage;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  declaredSize(width, height);
  // A filter byte and 8 bytes a pixel, and the headers of the stored
  // blocks it may straddle.
  return mostImageDataAfterImage + 1 + std::uint64_t{8} * width + 16;
}

std::string PngInput::reasonFor(const std::string& libpngSays) const {
  if (libpngSays == "IEND: out of place" && imageChunks_ == 0) return packText(PackText::noImageData);
  if (libpngSays == "tRNS: invalid") {
    // A palette image's alphas are one a colour; other colour types' tRNS
    // is a colour of their own, of a fixed length.
    if (paletteColours_ > 0 && transparencyLength_ > paletteColours_) {
      return packText(PackText::trnsPastPalette,
                      {std::to_string(transparencyLength_), std::to_string(paletteColours_)});
    }
    return packText(PackText::trnsWrongType);
  }
  return libpngSays;
}
