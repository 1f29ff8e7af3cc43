// The grid of pics: its layout and its drawing, which follow the screen.

const LABEL = 15; // px under each pic for its id and marks
const GAP = 8;

// A pic pixel is `step` of the screen's own pixels, a whole number, so that
// every pixel is drawn alike however many screen pixels a CSS pixel has
// (1.25 or 1.5 on many Windows screens): `side`, a pic's size in CSS pixels,
// is then 32 steps of the screen, about 32 times the scale.
const grid = { scale: 2, ratio: 1, step: 2, side: 64, cellW: 0, cellH: 0, columns: 1, rows: 0,
               atlas: null, width: 0, height: 0 };

function screenRatio() { return window.devicePixelRatio || 1; }

function layout() {
  if (state.open) {
    const slots = vornaCore.slots();
    const count = vornaCore.count();
    const hide = el.hideEmpty.checked;
    const ids = [];
    for (let id = 1; id <= count; ++id) {
      if (!hide || slots[id * FIELDS + F_FLAGS] & (LISTED | REPLACED)) ids.push(id);
    }
    const previous = state.shown[state.selected];
    state.shown = Int32Array.from(ids);
    const found = previous ? state.shown.indexOf(previous) : -1;
    state.selected = found >= 0 ? found : Math.min(state.selected, Math.max(0, state.shown.length - 1));
  }
  measureCells();
  paint();
}

// The cells' size at this scale on this screen, and how many fit.
function measureCells() {
  grid.scale = Number(el.scale.value);
  grid.ratio = screenRatio();
  grid.step = Math.max(1, Math.round(grid.scale * grid.ratio));
  grid.side = SIDE * grid.step / grid.ratio;
  grid.cellW = grid.side + GAP;
  grid.cellH = grid.side + GAP + LABEL;
  grid.columns = Math.max(1, Math.floor(el.scroller.clientWidth / grid.cellW));
  grid.rows = Math.ceil(state.shown.length / grid.columns);
  el.spacer.style.height = grid.rows * grid.cellH + 'px';
}

let checkerboard = null;
function checks(context) {
  if (checkerboard && checkerboard.step === grid.step) return checkerboard.pattern;
  const square = 4 * Math.max(1, Math.floor(grid.step / 2));  // in screen pixels
  checkerboard = { step: grid.step, pattern: checksFor(context, square) };
  return checkerboard.pattern;
}

function checksFor(context, square) {
  const tile = document.createElement('canvas');
  tile.width = tile.height = 2 * square;
  const tc = tile.getContext('2d');
  tc.fillStyle = '#ffffff';
  tc.fillRect(0, 0, 2 * square, 2 * square);
  tc.fillStyle = '#c8c8c8';
  tc.fillRect(0, 0, square, square);
  tc.fillRect(square, square, square, square);
  return context.createPattern(tile, 'repeat');
}

// Pixels of `ids` from the core, as an atlas `columns` pics wide.
function drawAtlas(ids, columns) {
  const image = vornaCore.draw(ids, columns);
  if (!grid.atlas) grid.atlas = document.createElement('canvas');
  // Setting a canvas's size clears it and costs as much as a new one: only
  // when it must grow.
  if (grid.atlas.width < image.width || grid.atlas.height < image.height) {
    grid.atlas.width = Math.max(grid.atlas.width, image.width);
    grid.atlas.height = Math.max(grid.atlas.height, image.height);
  }
  grid.atlas.getContext('2d').putImageData(image, 0, 0);
  return grid.atlas;
}

let painting = false;
function paint() {
  if (painting) return;
  painting = true;
  track(new Promise((done) => requestAnimationFrame(() => {
    painting = false;
    withCore('drawing the pics', paintNow).then(done);
  })));
}

function paintNow() {
  const canvas = el.grid;
  const width = el.scroller.clientWidth, height = el.scroller.clientHeight;
  // In the screen's own pixels (a HiDPI screen, a zoomed page has several a
  // CSS pixel): a canvas the browser scales up would be smoothed. (Not
  // every change of screen is told to the page.)
  if (screenRatio() !== grid.ratio) measureCells();
  const ratio = grid.ratio;
  grid.width = width;
  grid.height = height;
  // A whole number of the screen's pixels, shown in as many: a canvas of 789
  // shown in a box of 788.75 would be resampled, and its rows shifted.
  const deviceWidth = Math.floor(width * ratio), deviceHeight = Math.floor(height * ratio);
  if (canvas.width !== deviceWidth || canvas.height !== deviceHeight) {
    canvas.width = deviceWidth;
    canvas.height = deviceHeight;
    canvas.style.width = deviceWidth / ratio + 'px';
    canvas.style.height = deviceHeight / ratio + 'px';
  }
  const context = canvas.getContext('2d');
  context.setTransform(ratio, 0, 0, ratio, 0, 0);
  context.clearRect(0, 0, width, height);
  state.paintedAt = performance.now();
  if (!state.open || state.shown.length === 0) return;
  const top = el.scroller.scrollTop;
  const firstRow = Math.floor(top / grid.cellH);
  const lastRow = Math.min(grid.rows - 1, Math.floor((top + height - 1) / grid.cellH));
  const first = firstRow * grid.columns;
  const ids = state.shown.subarray(first, Math.min(state.shown.length, (lastRow + 1) * grid.columns));
  const atlas = drawAtlas(ids, grid.columns);
  const slots = vornaCore.slots();
  const side = grid.side, deviceSide = SIDE * grid.step;
  // A place in CSS pixels, moved to the nearest of the screen's.
  const snap = (at) => Math.round(at * ratio) / ratio;
  context.imageSmoothingEnabled = false;
  context.font = '12px system-ui, sans-serif';
  context.textBaseline = 'top';
  for (let i = 0; i < ids.length; ++i) {
    const id = ids[i];
    const flags = slots[id * FIELDS + F_FLAGS];
    const x = snap((i % grid.columns) * grid.cellW + GAP / 2);
    const y = snap((firstRow + Math.floor(i / grid.columns)) * grid.cellH - top + GAP / 2);
    const filled = flags & (LISTED | REPLACED);
    if (state.marked.has(id)) {
      context.fillStyle = '#cfe0f7';
      context.fillRect(x - GAP / 2, y - GAP / 2, side + GAP, side + LABEL + GAP / 2);
    }
    if (filled) {
      // The pic itself in the screen's pixels, `step` of them a pixel.
      context.save();
      context.setTransform(1, 0, 0, 1, Math.round(x * ratio), Math.round(y * ratio));
      context.fillStyle = checks(context);
      context.fillRect(0, 0, deviceSide, deviceSide);
      context.drawImage(atlas, (i % grid.columns) * SIDE, Math.floor(i / grid.columns) * SIDE, SIDE, SIDE,
                        0, 0, deviceSide, deviceSide);
      context.restore();
    }
    frame(context, flags, x, y, side);
    let label = String(id);
    if (flags & MESSAGES) label += ' !';
    if (flags & REFUSED) label += ' X';
    else if (flags & REPLACED) label += ' E';
    context.fillStyle = filled ? '#111' : '#777';
    context.fillText(label, x, y + side + 2);
    if (first + i === state.selected) {
      context.lineWidth = 3;
      context.strokeStyle = '#1a5fb4';
      context.strokeRect(x - 3.5, y - 3.5, side + 7, side + LABEL + 5);
    }
  }
  state.paintedAt = performance.now();
}

// The frame says what is marked, by its pattern as well as its colour.
function frame(context, flags, x, y, side) {
  context.lineWidth = 1;
  context.setLineDash([]);
  if (flags & REFUSED) {
    context.strokeStyle = '#b00000';
    context.lineWidth = 2;
    context.beginPath();
    context.moveTo(x, y); context.lineTo(x + side, y + side);
    context.moveTo(x + side, y); context.lineTo(x, y + side);
    context.stroke();
  }
  if (flags & REPLACED) {
    context.lineWidth = 1;
    context.strokeStyle = '#0050a0';
    context.strokeRect(x - 0.5, y - 0.5, side + 1, side + 1);
    context.strokeRect(x - 2.5, y - 2.5, side + 5, side + 5);
  } else if (flags & MESSAGES) {
    context.strokeStyle = '#8a5a00';
    context.lineWidth = 2;
    context.setLineDash([4, 3]);
    context.strokeRect(x - 1, y - 1, side + 2, side + 2);
    context.setLineDash([]);
  } else if (!(flags & LISTED)) {
    context.strokeStyle = '#bbb';
    context.strokeRect(x + 0.5, y + 0.5, side - 1, side - 1);
  }
}

// The grid's box changes size with the window, the zoom and the log under
// it: its columns and canvas follow.
function screenChanged() {
  layout();
  if (!el.view.hidden) showView();
}

function scrollerResized() {
  // (Told also of a change the last drawing already followed.)
  if (el.scroller.clientWidth === grid.width && el.scroller.clientHeight === grid.height) return;
  measureCells();
  paint();
}

