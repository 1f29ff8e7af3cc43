/*
 * Lets FILE* callers draw runs by wrapping the stream in a StreamSource.
 */
#include "convert/walk_runs.h"

RunsOutcome drawRuns(PicEntry& entry, std::FILE* archive, PicPixels& pixels) {
  StreamSource source{archive};
  return drawRuns(entry, source, pixels);
}
