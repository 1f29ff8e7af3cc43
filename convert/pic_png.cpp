/*
 * Builds a pic's PNG with gd. makeClearImage gives a true-colour image filled with transparent
 * grey, with blending off. encodePicImage sets each non-transparent pixel opaque through
 * putPicPixel. encodeImage encodes the image with its alpha and destroys it, and encodePicPng
 * copies gd's bytes into a vector.
 */
#include "convert/pic_png.h"

#include "convert/decode_runs.h"

void GdFree::operator()(void* bytes) const { gdFree(bytes); }

gdImagePtr makePicImage() { return makeClearImage(picSide, picSide); }

gdImagePtr makeClearImage(int width, int height) {
  gdImagePtr image = gdImageCreateTrueColor(width, height);
  if (image == nullptr) return nullptr;
  gdImageAlphaBlending(image, 0);
  gdImageFilledRectangle(image, 0, 0, width - 1, height - 1, picBackground);
  return image;
}

EncodedPng encodeImage(gdImagePtr image) {
  EncodedPng png;
  gdImageSaveAlpha(image, 1);
  int size = 0;
  png.bytes.reset(gdImagePngPtr(image, &size));
  // The image is destroyed even when encoding failed, so callers must not touch it after this
  // call.
  gdImageDestroy(image);
  // A null result or a zero size leaves size 0, so encodePicPng returns an empty vector.
  if (png.bytes && size > 0) png.size = static_cast<std::size_t>(size);
  return png;
}

EncodedPng encodePicImage(const PicPixels& pixels) {
  gdImagePtr image = makePicImage();
  if (image == nullptr) return {};
  for (std::size_t p = 0; p < pixels.size(); ++p) {
    const std::int32_t pixel = pixels[p];
    if (pixel != transparentPixel) {
      putPicPixel(static_cast<int>(p), pixel >> 16 & 0xFF, pixel >> 8 & 0xFF, pixel & 0xFF, image);
    }
  }
  return encodeImage(image);
}

std::vector<std::uint8_t> encodePicPng(const PicPixels& pixels) {
  const EncodedPng png = encodePicImage(pixels);
  const auto* bytes = static_cast<const std::uint8_t*>(png.bytes.get());
  return {bytes, bytes + png.size};
}
