// vorna.html's page: what the user sees and does. Everything about the
// archive, the PNGs and the lines said of them is the WebAssembly core's
// (web/page_core.h, over the programs' own libraries): this script moves
// bytes in and out of it, draws what it returns, and shows its lines as they
// are.
'use strict';

const SIDE = 32; // a pic is 32 x 32

const $ = (id) => document.getElementById(id);
const el = {
  openFile: $('open-file'), name: $('archive-name'), scale: $('scale'), hideEmpty: $('hide-empty'),
  goForm: $('go-form'), goId: $('go-id'), pngFiles: $('png-files'), cutoff: $('alpha-cutoff'),
  compact: $('compact'), save: $('save'), edits: $('edits'), selected: $('selected'), notes: $('notes'), fault: $('fault'),
  box: $('grid-box'), grid: $('grid'), scroller: $('scroller'), spacer: $('spacer'), welcome: $('welcome'),
  allLines: $('all-lines'), lines: $('lines'),
  view: $('pic-view'), picCanvas: $('pic-canvas'), picTitle: $('pic-title'), picFacts: $('pic-facts'),
  picLines: $('pic-lines'), picState: $('pic-state'), picPng: $('pic-png'), picFile: $('pic-file'),
  picUndo: $('pic-undo'), picPrev: $('pic-prev'), picNext: $('pic-next'), picClose: $('pic-close'),
};

// Work under way (reading files, drawing), which vornaPage.idle() waits for.
const pending = new Set();
function track(promise) {
  pending.add(promise);
  promise.finally(() => pending.delete(promise));
  return promise;
}

function describe(error) {
  // (Emscripten's hint to whoever builds the page is none of the user's.)
  const text = String(error && error.message || error).replace(/\s*Build with -s ASSERTIONS=1 for more info\.?/g, '');
  if (/^\(?Aborted\(\)\)?\.?$/.test(text.trim())) return 'it ran out of memory';
  if (/out of memory|enlarge memory|alloc|Aborted\(\)|OOM/i.test(text)) return 'it ran out of memory (' + text + ')';
  return text;
}

function fault(text) {
  el.fault.textContent = text;
  el.fault.hidden = false;
}

// --- The core -------------------------------------------------------------

// The WebAssembly core (web/page_core.h) behind plain functions, and what
// the page does when it fails.

// A slot in vornaCore.slots(): FIELDS int32 values, and the flags' bits.
const FIELDS = 5;
const F_FLAGS = 0, F_FIRST = 1, F_DONE = 2, F_END = 3, F_RUNS = 4;
const LISTED = 1, MESSAGES = 2, REPLACED = 4, REFUSED = 8;

// The one part of the page that calls the module: each function does the
// copying of bytes and text in and out of the module's memory, and frees
// what it allocates there. The module is made anew after a fault; until it
// is ready, every function but namedPng throws.
const vornaCore = (() => {
  let core = null; // the WebAssembly module
  let ready = null; // ...as promised by start()
  // The pixels of the pics drawn, kept from one drawing to the next. Memory
  // the page holds in the core belongs to the instance that gave it.
  let atlas = { pointer: 0, bytes: 0 };

  // The WebAssembly, which the page holds in base64 in a block no browser runs.
  let wasmCache = null;
  function wasmBytes() {
    if (!wasmCache) {
      const text = atob(document.getElementById('core-wasm').textContent.trim());
      wasmCache = new Uint8Array(text.length);
      for (let i = 0; i < text.length; ++i) wasmCache[i] = text.charCodeAt(i);
    }
    return wasmCache;
  }

  const heap = () => core.HEAPU8;
  const int32s = (pointer, count) => new Int32Array(core.HEAPU8.buffer, pointer, count);

  // A C string in the core's memory, freed by the caller.
  function cString(text) {
    const bytes = new TextEncoder().encode(text);
    const pointer = core._malloc(bytes.length + 1);
    heap().set(bytes, pointer);
    heap()[pointer + bytes.length] = 0;
    return pointer;
  }

  function copyIn(bytes) {
    const pointer = core._malloc(Math.max(1, bytes.length));
    if (pointer === 0) throw new Error('out of memory for ' + bytes.length + ' bytes');
    heap().set(bytes, pointer);
    return pointer;
  }

  // Text a call returned (a pointer to UTF-8 the core keeps).
  const text = (pointer) => core.UTF8ToString(pointer);

  // A copy of the result a call made when it says it `made` one (null when
  // not), the core's own released either way.
  function takeResult(made) {
    const bytes = made ? heap().slice(core._pageResult(), core._pageResult() + core._pageResultSize()) : null;
    core._pageDropResult();
    return bytes;
  }

  return {
    // Makes the module, anew after a fault (the old one is dropped at once).
    start() {
      core = null;
      ready = createVornaCore({
        wasmBinary: wasmBytes(),
        onAbort: (what) => fault('The page\'s WebAssembly core stopped (' + describe(what) + ').'),
        print: () => {}, printErr: () => {},
      }).then((module) => {
        core = module;
        atlas = { pointer: 0, bytes: 0 };
        return module;
      });
      return ready;
    },
    // The promise of the last start().
    ready: () => ready,

    // Opens the archive in `source.bytes` and lets go of them as soon as the
    // core holds its copy (an archive may take much of the memory the
    // browser gives). vorna-unpack's exit status, or -1 when unreadable.
    open(source) {
      const path = '/archive';
      core.FS.writeFile(path, source.bytes);
      source.bytes = null;
      const pointer = cString(path);
      const status = core._pageOpen(pointer);
      core._free(pointer);
      core.FS.unlink(path);
      return status;
    },
    count: () => core._pageCount(),
    // Slots 0 to count(), FIELDS values each: a view of the core's memory,
    // good until the next call.
    slots: () => int32s(core._pageSlots(), (core._pageCount() + 1) * FIELDS),
    // Every line said of the archive: what vorna-unpack prints for it.
    lines() {
      const lines = text(core._pageLines()).split('\n');
      lines.pop(); // after the last line's "\n"
      return lines;
    },
    // How many of them, from the first, the index pass says.
    headLines: () => core._pageHeadLines(),
    // Pic `id`'s block as read: offset, data size, its five header bytes.
    block(id) {
      const scratch = core._malloc(16);
      core._pageBlock(id, scratch, scratch + 4, scratch + 8);
      const [offset, size] = int32s(scratch, 2);
      const header = heap().slice(scratch + 8, scratch + 13);
      core._free(scratch);
      return { offset, size, header };
    },

    // Pixels of `ids` (an Int32Array) as an image `columns` pics wide, in
    // the core's memory: good until the next call.
    draw(ids, columns) {
      const rows = Math.ceil(ids.length / columns);
      const size = columns * rows * SIDE * SIDE * 4;
      if (size > atlas.bytes) {
        if (atlas.pointer) core._free(atlas.pointer);
        atlas.pointer = core._malloc(size);
        if (atlas.pointer === 0) throw new Error('out of memory for the pics on screen');
        atlas.bytes = size;
      }
      const idsPointer = copyIn(new Uint8Array(ids.buffer, ids.byteOffset, ids.byteLength));
      core._pageDraw(idsPointer, ids.length, columns, atlas.pointer);
      core._free(idsPointer);
      return new ImageData(new Uint8ClampedArray(heap().buffer, atlas.pointer, size), columns * SIDE, rows * SIDE);
    },
    // The core's own pixels of each of `ids` (0xRRGGBB, -1 transparent).
    pixels(ids) {
      const pointer = core._malloc(4 * SIDE * SIDE);
      const all = ids.map((id) => {
        core._pagePixels(id, pointer);
        return Array.from(int32s(pointer, SIDE * SIDE));
      });
      core._free(pointer);
      return all;
    },
    // The bytes of the N.png vorna-unpack writes for what pic `id` shows,
    // or null.
    png: (id) => takeResult(core._pagePng(id)),

    // Each of the file `names`' pic id (0 for none), as vorna-pack sorts a
    // directory's; null when a name is refused. The notes say why.
    sortNames(names) {
      const namesPointer = cString(names.map((name) => name + '\0').join(''));
      const ids = core._malloc(4 * Math.max(1, names.length));
      const good = core._pageSortNames(namesPointer, names.length, ids);
      const taken = Array.from(int32s(ids, names.length));
      core._free(ids);
      core._free(namesPointer);
      return good ? taken : null;
    },
    // Whether vorna-pack takes `name` for a PNG's; false while there is no core.
    namedPng(name) {
      if (!core) return false;
      const pointer = cString(name);
      const png = core._pageNamedPng(pointer);
      core._free(pointer);
      return png;
    },
    startsAsPng(bytes) {
      const data = copyIn(bytes);
      const png = core._pageStartsAsPng(data, bytes.length);
      core._free(data);
      return png;
    },
    // Takes the PNG `name`, its `bytes`, for pic `id`: true when accepted.
    replace(id, name, bytes) {
      const namePointer = cString(name);
      const data = copyIn(bytes);
      const accepted = core._pageReplace(id, namePointer, data, bytes.length);
      core._free(data);
      core._free(namePointer);
      return accepted;
    },
    undo: (id) => core._pageUndo(id),
    replacementName: (id) => text(core._pageReplacementName(id)),
    refusal: (id) => text(core._pageRefusal(id)),
    // The alpha cutoff as its field has it: the number of replacements
    // refused, or -1 for a text vorna-pack refuses.
    setCutoff(cutoff) {
      const pointer = cString(cutoff);
      const refused = core._pageSetAlphaCutoff(pointer);
      core._free(pointer);
      return refused;
    },
    // The archive vorna-pack would write, or null; the notes say which.
    save: (compact) => takeResult(core._pageSave(compact)),
    // The lines said by the last call.
    notes: () => text(core._pageNotes()),

    memoryInUse: () => core._pageMemoryInUse(),
    heapBytes: () => core.HEAPU8.length,
  };
})();

// Runs `work` with the core; a fault in it (an abort, memory run out) is
// shown, the archive closed and the core made again, so that the page goes
// on working.
async function withCore(what, work) {
  await vornaCore.ready();
  try {
    return work();
  } catch (error) {
    fault('The page could not finish ' + what + ': ' + describe(error) +
          '\nThe archive was closed to free its memory; open it again (or another) to go on.');
    resetArchive();
    await vornaCore.start();
    return undefined;
  }
}

// --- The archive ----------------------------------------------------------

// The archive open in the page: opening it, and what is said of it.

const state = {
  opened: 0, // archives opened so far
  open: false, fileName: '', count: 0, lines: [], headLines: 0, status: 0,
  shown: new Int32Array(0), // ids of the cells, in order
  selected: 0, // index into shown
  edits: 0,
  paintedAt: 0, // when the grid was last drawn (performance.now())
};

function resetArchive() {
  state.open = false;
  state.count = 0;
  state.lines = [];
  state.shown = new Int32Array(0);
  el.name.textContent = 'No archive open.';
  el.lines.textContent = '';
  el.save.disabled = true;
  el.edits.textContent = '';
  el.selected.textContent = '';
  closeView();
  layout();
}

// The most the core's memory holds (2 GiB), less room for the rest.
const LARGEST_ARCHIVE = 2 ** 31 - 64 * 2 ** 20;

async function openArchiveFile(file) {
  el.fault.hidden = true;
  if (file.size > LARGEST_ARCHIVE) {
    fault(file.name + ' is ' + file.size + ' bytes: the page opens archives of up to ' + LARGEST_ARCHIVE +
          ' bytes (the blocks of any archive lie within its first 17 MB).');
    return;
  }
  // The core lets go of the bytes once it has its copy.
  const source = { bytes: null };
  try {
    source.bytes = new Uint8Array(await file.arrayBuffer());
  } catch (error) {
    fault(file.name + ' cannot be read: ' + describe(error));
    return;
  }
  resetArchive();
  const opened = await withCore('opening ' + file.name, () => {
    const status = vornaCore.open(source);
    // A new archive starts a new session: it takes the cutoff the field shows.
    if (status >= 0) setCutoff();
    return status;
  });
  if (opened === undefined) return;
  if (opened < 0) {
    fault(file.name + ' cannot be read.');
    return;
  }
  state.open = true;
  ++state.opened;
  state.fileName = file.name;
  state.status = opened;
  state.count = vornaCore.count();
  state.lines = vornaCore.lines();
  state.headLines = vornaCore.headLines();
  state.selected = 0;
  el.welcome.hidden = true;
  el.save.disabled = false;
  el.notes.textContent = '';
  el.goId.value = '';
  showNames();
  refreshEdits();
  showLines();
  layout();
  el.scroller.scrollTop = 0;
  paint();
  el.scroller.focus();
}

function showNames() {
  el.name.textContent = state.fileName + ': ' + (state.lines[0] || '') + ' — vorna-unpack would exit with status ' +
    state.status + '.';
}

// The lines vorna-unpack prints: the index pass's and every pic's
// messages; with "every line", its "Pics done" lines too.
function showLines() {
  if (!state.open) return;
  if (el.allLines.checked) {
    el.lines.textContent = state.lines.join('\n');
    return;
  }
  const kept = state.lines.slice(0, state.headLines);
  const slots = vornaCore.slots();
  const count = vornaCore.count();
  for (let id = 1; id <= count; ++id) {
    const at = id * FIELDS;
    if (slots[at + F_FLAGS] & MESSAGES) {
      for (let line = slots[at + F_FIRST]; line < slots[at + F_DONE]; ++line) kept.push(state.lines[line]);
    }
  }
  el.lines.textContent = kept.join('\n');
}

function refreshEdits() {
  const slots = vornaCore.slots();
  let replaced = 0, refused = 0;
  for (let at = FIELDS; at < slots.length; at += FIELDS) {
    if (slots[at + F_FLAGS] & REPLACED) ++replaced;
    if (slots[at + F_FLAGS] & REFUSED) ++refused;
  }
  state.edits = replaced;
  el.edits.textContent = replaced === 0 ? 'No pic replaced.' :
    replaced + ' pic' + (replaced === 1 ? '' : 's') + ' replaced' + (refused ? ', ' + refused + ' refused' : '') + '.';
}

// --- The grid -------------------------------------------------------------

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


// --- The pic selected -----------------------------------------------------

// The pic selected in the grid, and what moves it: keys, clicks, "Go to",
// and the options that change what the grid shows.

function select(index, reveal = true) {
  if (state.shown.length === 0) return;
  state.selected = Math.max(0, Math.min(state.shown.length - 1, index));
  // Said aloud by screen readers, which cannot see the canvas.
  const id = state.shown[state.selected];
  const flags = vornaCore.slots()[id * FIELDS + F_FLAGS];
  el.selected.textContent = 'Pic ' + id + (flags & LISTED ? '' : ', empty slot') +
    (flags & MESSAGES ? ', with messages' : '') + (flags & REFUSED ? ', PNG refused' : flags & REPLACED ? ', replaced' : '') +
    ' (Enter opens it).';
  if (reveal) {
    const row = Math.floor(state.selected / grid.columns);
    const top = row * grid.cellH, bottom = top + grid.cellH;
    if (top < el.scroller.scrollTop) el.scroller.scrollTop = top;
    else if (bottom > el.scroller.scrollTop + el.scroller.clientHeight) el.scroller.scrollTop = bottom - el.scroller.clientHeight;
  }
  paint();
  if (!el.view.hidden) showView();
}

function indexAt(clientX, clientY) {
  const box = el.scroller.getBoundingClientRect();
  const column = Math.floor((clientX - box.left) / grid.cellW);
  const row = Math.floor((clientY - box.top + el.scroller.scrollTop) / grid.cellH);
  if (column < 0 || column >= grid.columns || row < 0) return -1;
  const index = row * grid.columns + column;
  return index < state.shown.length ? index : -1;
}

function scaleChanged() {
  layout();
  select(state.selected);
}

function hideEmptyChanged() {
  el.notes.textContent = '';
  layout();
  select(state.selected);
}

function cellClicked(event) {
  const index = indexAt(event.clientX, event.clientY);
  if (index >= 0) select(index, false);
}

function cellDoubleClicked(event) {
  const index = indexAt(event.clientX, event.clientY);
  if (index >= 0) { select(index, false); showView(); }
}

function gridKey(event) {
  if (!state.open) return;
  const page = grid.columns * Math.max(1, Math.floor(el.scroller.clientHeight / grid.cellH));
  const moves = {
    ArrowLeft: -1, ArrowRight: 1, ArrowUp: -grid.columns, ArrowDown: grid.columns, PageUp: -page, PageDown: page,
  };
  if (event.key in moves) select(state.selected + moves[event.key]);
  else if (event.key === 'Home') select(0);
  else if (event.key === 'End') select(state.shown.length - 1);
  else if (event.key === 'Enter') showView();
  else return;
  event.preventDefault();
}

function goToPic(event) {
  event.preventDefault();
  if (!state.open) return;
  if (el.goId.value.trim() === '') {
    el.notes.textContent = 'Type the number of a pic to go to it.';
    return;
  }
  const id = Number(el.goId.value);
  const index = state.shown.indexOf(id);
  if (index >= 0) {
    el.notes.textContent = '';
    select(index);
    el.scroller.focus();
  } else {
    el.notes.textContent = id >= 1 && id <= vornaCore.count() ? 'Pic ' + id + ' is an empty slot, hidden.' :
      'There is no slot ' + el.goId.value + ': the archive has slots 1 to ' + vornaCore.count() + '.';
  }
}

// --- One pic --------------------------------------------------------------

// One pic, shown large with what is known of it.

const selectedId = () => state.shown[state.selected] || 0;

function showView() {
  const id = selectedId();
  if (!id) return;
  track(withCore('showing pic ' + id, () => {
    const slots = vornaCore.slots();
    const flags = slots[id * FIELDS + F_FLAGS];
    el.picTitle.textContent = 'Pic ' + id;
    const facts = [];
    if (flags & LISTED) {
      const block = vornaCore.block(id);
      const hex = (byte) => byte.toString(16).padStart(2, '0').toUpperCase();
      facts.push(['Block offset', block.offset + ' (0x' + block.offset.toString(16).toUpperCase() + ')'],
                 ['Data size', block.size + ' bytes'],
                 ['Prefix bytes', Array.from(block.header.slice(0, 3), hex).join(' ')],
                 ['Runs', String(slots[id * FIELDS + F_RUNS])]);
    } else {
      facts.push(['Slot', id <= state.count || id <= vornaCore.count() ? 'empty' : 'new']);
    }
    el.picFacts.replaceChildren(...facts.flatMap(([term, value]) => {
      const dt = document.createElement('dt'), dd = document.createElement('dd');
      dt.textContent = term;
      dd.textContent = value;
      return [dt, dd];
    }));
    const lines = [];
    if (flags & LISTED) {
      for (let line = slots[id * FIELDS + F_FIRST]; line < slots[id * FIELDS + F_END]; ++line) lines.push(state.lines[line]);
    }
    el.picLines.textContent = lines.join('\n');
    const name = vornaCore.replacementName(id);
    const refusal = vornaCore.refusal(id);
    el.picState.textContent = !name ? (flags & LISTED ? 'As in the opened archive.' : '') :
      refusal ? 'Replaced by ' + name + ', which is refused: ' + refusal : 'Replaced by ' + name + '.';
    el.picPng.textContent = 'Download ' + id + '.png';
    el.picPng.disabled = !(flags & (LISTED | REPLACED)) || refusal !== '' && !(flags & LISTED);
    el.picUndo.disabled = !name;
    const atlas = drawAtlas(Int32Array.of(id), 1);
    // About 10 CSS pixels a pic pixel, a whole number of the screen's.
    const ratio = screenRatio(), step = Math.max(1, Math.round(10 * ratio)), size = SIDE * step;
    if (el.picCanvas.width !== size) {
      el.picCanvas.width = el.picCanvas.height = size;
      el.picCanvas.style.width = el.picCanvas.style.height = size / ratio + 'px';
    }
    const context = el.picCanvas.getContext('2d');
    context.imageSmoothingEnabled = false;
    context.clearRect(0, 0, size, size);
    context.fillStyle = checksFor(context, step);
    context.fillRect(0, 0, size, size);
    if (flags & (LISTED | REPLACED)) context.drawImage(atlas, 0, 0, SIDE, SIDE, 0, 0, size, size);
  }));
  const wasHidden = el.view.hidden;
  el.view.hidden = false;
  if (wasHidden) el.picClose.focus();
}

function closeView() {
  if (el.view.hidden) return;
  el.view.hidden = true;
  el.scroller.focus();
}

function viewKey(event) {
  if (event.key === 'Escape') closeView();
  else if (event.key === 'ArrowLeft') select(state.selected - 1);
  else if (event.key === 'ArrowRight') select(state.selected + 1);
  else return;
  event.preventDefault();
}

function downloadPng() {
  const id = selectedId();
  track(withCore('encoding ' + id + '.png', () => {
    const png = vornaCore.png(id);
    if (png) download(png, id + '.png', 'image/png');
  }));
}

function undoPic() {
  const id = selectedId();
  track(withCore('undoing pic ' + id, () => vornaCore.undo(id)).then(afterEdit));
}

function picFileChosen() {
  const file = el.picFile.files[0];
  el.picFile.value = '';
  if (file) track(replaceOne(selectedId(), file));
}

// --- Replacing and saving -------------------------------------------------

// Replacing pics by PNGs, the alpha cutoff, and saving the archive.

function afterEdit() {
  if (!state.open) return;
  refreshEdits();
  layout();
  if (!el.view.hidden) showView();
}

async function replaceOne(id, file) {
  const bytes = new Uint8Array(await file.arrayBuffer());
  await withCore('reading ' + file.name, () => {
    el.notes.textContent = vornaCore.replace(id, file.name, bytes) ? 'Pic ' + id + ' replaced by ' + file.name + '.' :
      vornaCore.notes();
  });
  afterEdit();
}

// Dropped or chosen PNGs, each to the pic its name says, as vorna-pack takes
// a directory's files.
async function replaceMany(files) {
  if (!state.open) {
    el.notes.textContent = 'Open an archive first: the PNGs replace its pics.';
    return;
  }
  const contents = await Promise.all(files.map((file) => file.arrayBuffer().then((buffer) => new Uint8Array(buffer))));
  await withCore('reading the PNGs', () => {
    const taken = vornaCore.sortNames(files.map((file) => file.name));
    let lines = vornaCore.notes();
    if (!taken) {
      el.notes.textContent = lines + 'No file of this set was taken.';
      return;
    }
    let count = 0;
    files.forEach((file, i) => {
      if (taken[i] === 0) return;
      if (!vornaCore.replace(taken[i], file.name, contents[i])) lines += vornaCore.notes();
      ++count;
    });
    el.notes.textContent = lines + count + ' PNG' + (count === 1 ? '' : 's') + ' taken.';
  });
  afterEdit();
}

// Gives the core the cutoff the field shows, which takes it as vorna-pack's
// --alpha-cutoff: one it would refuse is said so, and no archive is saved
// while the field has it.
function setCutoff() {
  const refused = vornaCore.setCutoff(el.cutoff.value);
  el.cutoff.setAttribute('aria-invalid', refused < 0 ? 'true' : 'false');
  return refused;
}

function cutoffChanged() {
  if (!state.open) return; // taken when an archive is opened
  track(withCore('applying the alpha cutoff', () => {
    setCutoff();
    el.notes.textContent = vornaCore.notes();
  }).then(afterEdit));
}

function saveArchive() {
  track(withCore('writing vorna.spr', () => {
    const saved = vornaCore.save(el.compact.checked);
    el.notes.textContent = vornaCore.notes();
    if (saved) download(saved, 'vorna.spr', 'application/octet-stream');
  }));
}

function download(bytes, name, type) {
  const url = URL.createObjectURL(new Blob([bytes], { type }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

// --- Files in -------------------------------------------------------------

// Files coming in: an archive to open, PNGs to take, chosen or dropped.

function archiveChosen() {
  const file = el.openFile.files[0];
  el.openFile.value = '';
  if (file) track(openArchiveFile(file));
}

function pngsChosen() {
  const files = Array.from(el.pngFiles.files);
  el.pngFiles.value = '';
  if (files.length) track(replaceMany(files));
}

function dropped(event) {
  event.preventDefault();
  const files = Array.from(event.dataTransfer ? event.dataTransfer.files : []);
  if (files.length === 0) return;
  // One file onto a pic replaces it, whatever its name.
  if (files.length === 1 && state.open) {
    if (!el.view.hidden && el.view.contains(event.target)) { track(replaceOne(selectedId(), files[0])); return; }
    const index = el.box.contains(event.target) ? indexAt(event.clientX, event.clientY) : -1;
    if (index >= 0) { select(index, false); track(replaceOne(state.shown[index], files[0])); return; }
  }
  // Elsewhere a file not named *.png is an archive to open; PNGs go to the
  // pics their names say.
  if (files.length === 1 && !vornaCore.namedPng(files[0].name)) track(openArchiveFile(files[0]));
  else if (files.length === 1 && !state.open) track(openUnlessPng(files[0]));
  else track(replaceMany(files));
}

// With no archive open, one file named like a PNG that does not start as
// one is an archive under an odd name. (One that cannot be read goes to
// openArchiveFile, which says so.)
async function openUnlessPng(file) {
  let head;
  try { head = new Uint8Array(await file.slice(0, 8).arrayBuffer()); } catch { return openArchiveFile(file); }
  return vornaCore.startsAsPng(head) ? replaceMany([file]) : openArchiveFile(file);
}

// --- Events, the tests' view, the start -----------------------------------

// What the page listens to, what it offers the tests and the benchmark, and
// its start: last, once everything above is in place.

el.openFile.addEventListener('change', archiveChosen);
el.pngFiles.addEventListener('change', pngsChosen);
document.addEventListener('dragover', (event) => { event.preventDefault(); });
document.addEventListener('drop', dropped);

el.scroller.addEventListener('scroll', paint);
el.scroller.addEventListener('click', cellClicked);
el.scroller.addEventListener('dblclick', cellDoubleClicked);
el.scroller.addEventListener('keydown', gridKey);
el.goForm.addEventListener('submit', goToPic);
el.scale.addEventListener('change', scaleChanged);
el.hideEmpty.addEventListener('change', hideEmptyChanged);
el.allLines.addEventListener('change', showLines);
window.addEventListener('resize', screenChanged);
new ResizeObserver(scrollerResized).observe(el.scroller);
// A window moved to a screen of another pixel density changes no size.
(function watchPixelRatio() {
  matchMedia('(resolution: ' + (window.devicePixelRatio || 1) + 'dppx)')
    .addEventListener('change', () => { screenChanged(); watchPixelRatio(); }, { once: true });
})();

el.picClose.addEventListener('click', closeView);
el.picPrev.addEventListener('click', () => select(state.selected - 1));
el.picNext.addEventListener('click', () => select(state.selected + 1));
el.view.addEventListener('keydown', viewKey);
el.picPng.addEventListener('click', downloadPng);
el.picUndo.addEventListener('click', undoPic);
el.picFile.addEventListener('change', picFileChosen);

el.cutoff.addEventListener('change', cutoffChanged);
el.save.addEventListener('click', saveArchive);

// What the tests and the benchmark read: when the page is done with what
// it was asked, which slots hold pics, the core's own pixels of pics (not a
// canvas's, which premultiplies alpha), and the size of the core's memory.
window.vornaPage = {
  idle: async () => {
    while (pending.size) await Promise.allSettled([...pending]);
    await vornaCore.ready();
    await new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
    return true;
  },
  listed: () => {
    const slots = vornaCore.slots(), ids = [];
    for (let id = 1; id <= vornaCore.count(); ++id) if (slots[id * FIELDS + F_FLAGS] & LISTED) ids.push(id);
    return ids;
  },
  pixels: (ids) => withCore('reading pixels', () => vornaCore.pixels(ids)),
  heapBytes: () => vornaCore.heapBytes(),
  memoryInUse: () => vornaCore.memoryInUse(),
  state, grid,
};

vornaCore.start().then(() => { layout(); }, (error) => fault('The page\'s WebAssembly core cannot start: ' + describe(error)));
