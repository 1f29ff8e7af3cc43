// vorna.html's page: what the user sees and does. Everything about the
// archive, the PNGs and the lines said of them is the WebAssembly core's
// (web/page_core.h, over the programs' own libraries): this script moves
// bytes in and out of it, draws what it returns, and shows its lines as they
// are. web/assemble-page joins its parts (web/page/*.js) into one script, in
// the order it lists them; this part comes first, with what all the others use.
'use strict';

const SIDE = 32; // a pic is 32 x 32

const $ = (id) => document.getElementById(id);
const el = {
  openFile: $('open-file'), name: $('archive-name'), scale: $('scale'), hideEmpty: $('hide-empty'),
  goForm: $('go-form'), goId: $('go-id'), pngFiles: $('png-files'), cutoff: $('alpha-cutoff'),
  opaqueGrey: $('opaque-grey'),
  compact: $('compact'), save: $('save'), edits: $('edits'), selected: $('selected'), notes: $('notes'), handed: $('handed'), fault: $('fault'),
  box: $('grid-box'), grid: $('grid'), scroller: $('scroller'), spacer: $('spacer'), welcome: $('welcome'),
  allLines: $('all-lines'), lines: $('lines'),
  view: $('pic-view'), picCanvas: $('pic-canvas'), picTitle: $('pic-title'), picFacts: $('pic-facts'),
  picLines: $('pic-lines'), picState: $('pic-state'), picPng: $('pic-png'), picFile: $('pic-file'),
  picUndo: $('pic-undo'), picPrev: $('pic-prev'), picNext: $('pic-next'), picClose: $('pic-close'),
  exportAll: $('export-all'), exportSelected: $('export-selected'), progressBox: $('progress-box'),
  progressWhat: $('progress-what'), progress: $('progress'), progressText: $('progress-text'),
  progressCancel: $('progress-cancel'),
  exportSheet: $('export-sheet'), sheetColumns: $('sheet-columns'), sheetReverse: $('sheet-reverse'),
  cutView: $('cut-view'), cutText: $('cut-text'), cutReverse: $('cut-reverse'), cutSkipEmpty: $('cut-skip-empty'),
  cutTake: $('cut-take'), cutCancel: $('cut-cancel'),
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

// What was handed to the browser as a download, and what to do with it: one
// sentence under the notes, which hold the programs' own lines.
function handed(text) {
  el.handed.textContent = text;
}

function fault(text) {
  el.fault.textContent = text;
  el.fault.hidden = false;
}
