// The archive open in the page: opening it, and what is said of it.

const state = {
  opened: 0, // archives opened so far
  open: false, fileName: '', count: 0, lines: [], headLines: 0, status: 0,
  shown: new Int32Array(0), // ids of the cells, in order
  selected: 0, // index into shown: the pic at the cursor
  marked: new Set(), // ids of the slots selected
  anchor: 0, // index into shown where a range selected starts
  edits: 0,
  paintedAt: 0, // when the grid was last drawn (performance.now())
};

function resetArchive() {
  state.open = false;
  state.count = 0;
  state.lines = [];
  state.shown = new Int32Array(0);
  state.marked = new Set();
  el.name.textContent = 'No archive open.';
  el.lines.textContent = '';
  el.save.disabled = true;
  el.exportAll.disabled = el.exportSelected.disabled = el.exportSheet.disabled = true;
  el.edits.textContent = '';
  el.selected.textContent = '';
  handed('');
  closeView();
  closeCut();
  layout();
}

// The most the core's memory holds (2 GiB), less room for the rest.
const LARGEST_ARCHIVE = 2 ** 31 - 64 * 2 ** 20;

async function openArchiveFile(file) {
  if (busy()) return;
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
    // A new archive starts a new session: it takes the cutoff the field
    // shows, and the grey as the box says.
    if (status >= 0) {
      setCutoff();
      vornaCore.setOpaqueGrey(el.opaqueGrey.checked);
    }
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
  state.anchor = 0;
  state.marked = new Set();
  el.welcome.hidden = true;
  el.save.disabled = false;
  el.exportAll.disabled = el.exportSelected.disabled = el.exportSheet.disabled = false;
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

// How many pics are replaced, added (in slots the archive has empty, or
// past its count) and refused.
function refreshEdits() {
  const slots = vornaCore.slots();
  let replaced = 0, added = 0, refused = 0;
  for (let at = FIELDS; at < slots.length; at += FIELDS) {
    const flags = slots[at + F_FLAGS];
    // A refused PNG is held (to be named when saving) but replaces nothing.
    if (flags & REFUSED) ++refused;
    else if (flags & REPLACED) flags & LISTED ? ++replaced : ++added;
  }
  state.edits = replaced + added;
  const pics = (n) => n + ' pic' + (n === 1 ? '' : 's');
  el.edits.textContent = state.edits + refused === 0 ? 'No pic replaced.' :
    [replaced ? pics(replaced) + ' replaced' : '', added ? pics(added) + ' added' : '',
     refused ? refused + ' refused' : ''].filter(Boolean).join(', ') + '.';
}
