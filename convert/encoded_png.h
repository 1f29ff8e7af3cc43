#pragma once

// A PNG encoded in memory by gd, in gd's own memory, which it frees.

#include <cstddef>
#include <memory>

struct GdFree {
  void operator()(void* bytes) const;
};

struct EncodedPng {
  std::unique_ptr<void, GdFree> bytes;
  std::size_t size = 0;
};
