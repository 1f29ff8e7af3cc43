// Fuzz target: an arbitrary byte string as vorna.spr, through the index pass
// and the run decoder, checked against the plain model of the format.
//
// Besides not crashing (the sanitizers watch every access), each input must
// satisfy:
//   - the printed lines are exactly the model's, so a pic never gets more
//     than one "warining" line or one end-of-archive line;
//   - the pixels placed are exactly the model's, and none lands outside
//     0..1023: the scratch image is twice as tall as a pic, and its lower
//     half must stay untouched. The image is looked at where the model
//     draws: before each pic, where it will draw, the image must still be
//     background; after it, the pixels must be the model's, and are then
//     cleared. So a pixel drawn where its pic's model draws none stays until
//     a later pic's model draws there, or until the whole image, checked
//     after the last pic, must be background again;
//   - after a pic read whole, the stream stands just past its run data: the
//     decoder has consumed its runs and nothing beyond them.
//
// The converter never looks at the signature, so the target borrows it: when
// byte 3 is 0xEE, bytes 0..2 give a position (little-endian) from which every
// read fails, as on a bad disk. Other inputs read like a file. Either way the
// stream is stdio's over the bytes in memory, with no file behind it.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "app/unpack_messages.h"
#include "archive/archive_stream.h"
#include "archive/read_index.h"
#include "convert/decode_runs.h"
#include "convert/pic_png.h"
#include "testsupport/archive_writer.h"
#include "testsupport/model_unpack.h"

namespace {

using testsupport::Bytes;

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "archive_fuzzer: %s\n", why.c_str());
  std::abort();
}

// The lines said, as vorna-unpack would print them.
std::string said;
void keepLine(const char* text, void* /*context*/) { said += text; }

std::size_t failurePoint(const Bytes& archive) {
  if (archive.size() < 4 || archive[3] != 0xEE) return testsupport::neverFails;
  return archive[0] | unsigned{archive[1]} << 8u | unsigned{archive[2]} << 16u;
}

// The most lines starting with `head` that name any one pic. Both per-pic
// lines end with the id: "... in 7" and "... pic 7!".
int mostLinesForOnePic(const std::string& output, const std::string& head) {
  std::map<long, int> counts;
  int most = 0;
  for (std::size_t start = 0, end = 0; start < output.size(); start = end + 1) {
    end = output.find('\n', start);
    if (output.compare(start, head.size(), head) != 0) continue;
    const long id = std::strtol(output.c_str() + output.rfind(' ', end) + 1, nullptr, 10);
    most = std::max(most, ++counts[id]);
  }
  return most;
}

struct Drawn {
  std::size_t p;
  int colour;
};

// What the model draws for `pic`, pixel by pixel.
void drawnBy(const testsupport::ModelPic& pic, std::vector<Drawn>& drawn) {
  drawn.clear();
  for (std::size_t p = 0; p < pic.sprite.size(); ++p) {
    if (const auto& colour = pic.sprite[p]) {
      drawn.push_back(Drawn{p, colour->red << 16 | colour->green << 8 | colour->blue});
    }
  }
}

int& pixelAt(gdImagePtr image, std::size_t p) { return image->tpixels[p / picSide][p % picSide]; }

void checkBeforeDrawing(gdImagePtr image, const std::vector<Drawn>& drawn, int id) {
  for (const Drawn& pixel : drawn) {
    if (pixelAt(image, pixel.p) != picBackground) {
      fail("pixel " + std::to_string(pixel.p) + " was drawn before pic " + std::to_string(id) +
           " by a pic whose model draws none there");
    }
  }
}

void checkDrawn(gdImagePtr image, const std::vector<Drawn>& drawn, int id) {
  for (const Drawn& pixel : drawn) {
    if (pixelAt(image, pixel.p) != pixel.colour) {
      fail("pic " + std::to_string(id) + " differs at pixel " + std::to_string(pixel.p));
    }
  }
}

void clearDrawn(gdImagePtr image, const std::vector<Drawn>& drawn) {
  for (const Drawn& pixel : drawn) pixelAt(image, pixel.p) = picBackground;
}

void checkAllBackground(gdImagePtr image) {
  for (int y = 0; y < 2 * picSide; ++y) {
    const int* row = image->tpixels[y];
    for (std::size_t x = 0; x < picSide; ++x) {
      if (row[x] != picBackground) {
        fail("a pixel in row " + std::to_string(y) + " was drawn where no pic's model draws one");
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static gdImagePtr image = [] {
    gdImagePtr created = gdImageCreateTrueColor(picSide, 2 * picSide);
    if (created == nullptr) fail("cannot create the scratch image");
    gdImageAlphaBlending(created, 0);  // as the converter draws
    for (int y = 0; y < 2 * picSide; ++y) {
      for (int x = 0; x < picSide; ++x) created->tpixels[y][x] = picBackground;
    }
    return created;
  }();
  setLineSink(keepLine, nullptr);
  said.clear();

  const Bytes archive(data, data + size);
  const std::size_t failAt = failurePoint(archive);
  // (Kept from input to input, so that its room is not allocated again.)
  static testsupport::ModelRun want;
  static std::vector<Drawn> drawn;
  testsupport::modelUnpack(archive, /*doneLines=*/false, failAt, want);
  const testsupport::ArchiveFile file(archive, failAt);

  PicList pics;
  const IndexResult index = readIndex(file.get(), pics);
  sayIndex(index);
  if (index.status != IndexStatus::cutInHeader) {
    if (pics.size() != want.pics.size()) fail("listed pics differ");
    for (std::size_t i = 0; i < pics.size(); ++i) {
      PicEntry& entry = pics[i];
      const testsupport::ModelPic& model = want.pics[i];
      if (entry.id != model.id) fail("pic ids differ");
      drawnBy(model, drawn);
      checkBeforeDrawing(image, drawn, model.id);
      const ReadStatus header = readPicHeader(entry, file.get());
      if (header != ReadStatus::ok) sayPicCut(header, entry.id);
      const RunsOutcome runs = decodeRuns(entry, file.get(), image);
      sayPicRuns(runs, entry.id);
      if ((header != ReadStatus::ok || runs.status != ReadStatus::ok) != model.cut) {
        fail("cut reported wrongly");
      }
      if (!model.cut && std::ftell(file.get()) != static_cast<long>(model.end)) {
        fail("pic " + std::to_string(model.id) + " consumed the wrong bytes");
      }
      checkDrawn(image, drawn, model.id);
      clearDrawn(image, drawn);
    }
  }
  checkAllBackground(image);

  const std::string& output = said;
  if (output != want.output) fail("printed\n" + output + "wanted\n" + want.output);
  if (mostLinesForOnePic(output, "vorna.spr ends inside pic ") > 1 ||
      mostLinesForOnePic(output, "warining: i is ") > 1) {
    fail("more than one line of a kind for one pic");
  }
  return 0;
}
