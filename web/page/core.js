// The WebAssembly core (web/page_core.h) behind plain functions, and what
// the page does when it fails.

// A slot in vornaCore.slots(): FIELDS int32 values, and the flags' bits.
const FIELDS = 5;
const F_FLAGS = 0, F_FIRST = 1, F_DONE = 2, F_END = 3, F_RUNS = 4;
const LISTED = 1, MESSAGES = 2, REPLACED = 4, REFUSED = 8;
// What became of a PNG given for a pic (vornaCore.replace).
const REFUSED_PNG = 0, REPLACING = 1, UNCHANGED = 2;

// The one part of the page that calls the module: each function does the
// copying of bytes and text in and out of the module's memory, and frees
// what it allocates there. The module is made anew after a fault; until it
// is ready, every function but namedPng throws.
const vornaCore = (() => {
  let core = null; // the WebAssembly module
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
    // Whatever keeps it from starting rejects the promise, a throw here too
    // (no createVornaCore, a block that is not base64).
    start() {
      core = null;
      return new Promise((made) => made(createVornaCore({
        wasmBinary: wasmBytes(),
        onAbort: (what) => fault('The page\'s WebAssembly core stopped (' + describe(what) + ').'),
        print: () => {}, printErr: () => {},
      }))).then((module) => {
        core = module;
        atlas = { pointer: 0, bytes: 0 };
        return module;
      });
    },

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
    // Takes the PNG `name`, its `bytes`, for pic `id`: REFUSED_PNG,
    // REPLACING or UNCHANGED (web/page_core.h's pageReplace).
    replace(id, name, bytes) {
      const namePointer = cString(name);
      const data = copyIn(bytes);
      const edit = core._pageReplace(id, namePointer, data, bytes.length);
      core._free(data);
      core._free(namePointer);
      return edit;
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
    // vorna-pack's --opaque-grey: the number of replacements refused.
    setOpaqueGrey: (meant) => core._pageSetOpaqueGrey(meant),
    // The archive vorna-pack would write, in two calls: the plan (false
    // when nothing can be written: the notes say why), then the archive, or
    // null; the notes say which.
    savePlan: () => core._pageSavePlan(),
    saveWrite: (compact) => takeResult(core._pageSaveWrite(compact)),
    // The lines said by the last call.
    notes: () => text(core._pageNotes()),

    // A zip of the listed pics of `ids` (every one when null), as
    // vorna-unpack writes them, dated `time` ([year, month, day, hour,
    // minute, second]): the number of PNGs to write. Each step writes up to
    // `most` more: how many are written in all (-1 when one cannot be made)
    // and the zip's bytes since the last call, to be kept in order; finish
    // gives the last of them, or null.
    exportBegin(ids, time) {
      const idsPointer = ids ? copyIn(new Uint8Array(Int32Array.from(ids).buffer)) : 0;
      const timePointer = copyIn(new Uint8Array(Int32Array.from(time).buffer));
      const count = core._pageExportBegin(idsPointer, ids ? ids.length : 0, timePointer);
      core._free(timePointer);
      if (idsPointer) core._free(idsPointer);
      return { count, bytes: takeResult(true) };
    },
    exportStep(most) {
      const done = core._pageExportStep(most);
      return { done, bytes: takeResult(done >= 0) };
    },
    exportFinish: () => takeResult(core._pageExportFinish()),
    exportCancel: () => core._pageExportCancel(),

    // A zip's PNGs, taken as vorna-pack takes a directory's files: open
    // puts the zip's bytes in the core, which keeps them, and gives the
    // number of its entries to list (-1 when it is refused: the notes say
    // why); each list step lists up to `most` more and gives how many are
    // listed, all of them at the end (-1 when the zip is refused); pics then
    // gives the number of pics' PNGs listed; each import step reads up to
    // `most` more and gives how many are read in all (-1 when the zip is
    // refused); take takes them all.
    zipOpen(bytes, name) {
      const space = core._pageZipSpace(bytes.length);
      if (space === 0) throw new Error('out of memory for ' + bytes.length + ' bytes');
      heap().set(bytes, space);
      const namePointer = cString(name);
      const count = core._pageZipOpen(namePointer);
      core._free(namePointer);
      return count;
    },
    zipList: (most) => core._pageZipList(most),
    zipPics: () => core._pageZipPics(),
    zipImport: (most) => core._pageZipImport(most),
    zipTake: () => core._pageZipTake(),
    zipClose: () => core._pageZipClose(),

    // The sheet vorna-sheet join writes of pics `first` to `last`, or null;
    // the notes hold its summary.
    sheet: (first, last, columns, reverse) => takeResult(core._pageSheet(first, last, columns, reverse)),
    // A sheet dropped on pic `first`: its number of tiles (-1 when it is
    // refused: the notes say why); what tile k does (0 nothing, 1 unchanged,
    // 2 changes its pic); taking it (the number of pics changed).
    sheetOpen(bytes, name, first, reverse) {
      const data = copyIn(bytes);
      const namePointer = cString(name);
      const tiles = core._pageSheetOpen(data, bytes.length, namePointer, first, reverse);
      core._free(namePointer);
      core._free(data);
      return tiles;
    },
    sheetTile: (k) => core._pageSheetTile(k),
    sheetTake: (skipEmpty) => core._pageSheetTake(skipEmpty),
    sheetClose: () => core._pageSheetClose(),

    memoryInUse: () => core._pageMemoryInUse(),
    heapBytes: () => core.HEAPU8.length,
  };
})();

// Whether the core started, once it has tried (the last startCore()'s
// promise), and why not when it did not.
let coreStarted = null;
let coreFailure = '';

// Starts the core, anew after a fault. One that cannot start is a fault
// shown, and no work waits on it: without the core the page does nothing.
function startCore() {
  coreStarted = vornaCore.start().then(() => true, (error) => {
    coreFailure = 'The page\'s WebAssembly core cannot start: ' + describe(error);
    fault(coreFailure);
    return false;
  });
  return coreStarted;
}

// Runs `work` with the core; a fault in it (an abort, memory run out) is
// shown, the archive closed and the core made again, so that the page goes
// on working. With no core (one that cannot start) `work` is not run: the
// fault is shown again, and the result is undefined, as after a fault.
async function withCore(what, work) {
  if (!await coreStarted) {
    fault(coreFailure);
    return undefined;
  }
  try {
    return work();
  } catch (error) {
    fault('The page could not finish ' + what + ': ' + describe(error) +
          '\nThe archive was closed to free its memory; open it again (or another) to go on.');
    resetArchive();
    await startCore();
    return undefined;
  }
}
