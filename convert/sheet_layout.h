#pragma once

// Sprite sheets: several pics as one picture, for drawing what spans them.
// A sheet is a grid of 32 x 32 tiles, at most 64 a side (2048 x 2048
// pixels, 4,096 pics). Tile k, counted row by row from the top left,
// belongs to pic FIRST + k; counted from the bottom right instead when the
// sheet is reversed, as some objects keep their tiles. vorna-sheet and the
// web page lay sheets out and cut them by these rules alone.

#include <cstddef>

inline constexpr int sheetTileSide = 32;
inline constexpr int mostSheetTiles = 64;  // a side

struct SheetLayout {
  int first = 1;  // the pic of tile 0
  int columns = 1;
  int rows = 1;
  bool reverse = false;

  int tiles() const { return columns * rows; }
  // The pic at the tile in `column`, `row`.
  int picAt(int column, int row) const {
    const int k = row * columns + column;
    return first + (reverse ? tiles() - 1 - k : k);
  }
  // Where pic `id`'s tile is: its column and row.
  void tileOf(int id, int& column, int& row) const {
    const int k = reverse ? tiles() - 1 - (id - first) : id - first;
    column = k % columns;
    row = k / columns;
  }
};

// The columns a sheet of `count` pics has when none are asked for: the
// fewest C with C x C at least the count, so that 4 pics make 2 x 2.
constexpr int defaultSheetColumns(int count) {
  int columns = 1;
  while (columns * columns < count) ++columns;
  return columns;
}

// The rows `count` pics take, `columns` to a row.
constexpr int sheetRows(int count, int columns) { return (count + columns - 1) / columns; }
