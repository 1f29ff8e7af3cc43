// Replacing pics by PNGs, the alpha cutoff, and saving the archive.

function afterEdit() {
  if (!state.open) return;
  refreshEdits();
  layout();
  if (!el.view.hidden) showView();
}

// What a PNG taken for pic `id` did to it, in words.
function editSaid(id, name, edit) {
  if (edit === UNCHANGED) return name + ' draws what pic ' + id + ' draws in the archive: nothing changes.';
  if (edit === REFUSED_PNG) return vornaCore.notes();
  return (id <= state.count && vornaCore.slots()[id * FIELDS + F_FLAGS] & LISTED ? 'Pic ' + id + ' replaced by ' :
    'Pic ' + id + ' added from ') + name + '.';
}

async function replaceOne(id, file) {
  if (busy()) return;
  const bytes = new Uint8Array(await file.arrayBuffer());
  // A picture bigger than a pic is a sheet, cut from this pic on.
  if (isSheetPng(bytes)) {
    offerCut(id, file.name, bytes);
    return;
  }
  await withCore('reading ' + file.name, () => {
    el.notes.textContent = editSaid(id, file.name, vornaCore.replace(id, file.name, bytes));
  });
  afterEdit();
}

// Files chosen or dropped, or a folder's: a zip alone is taken as a
// directory; PNGs each go to the pic their names say, as vorna-pack takes a
// directory's files. `from` names where they come from (a folder), if
// anywhere.
async function takeFiles(files, from = '') {
  if (!state.open) {
    el.notes.textContent = 'Open an archive first: the PNGs replace its pics.';
    return;
  }
  if (busy()) return;
  if (files.length === 1 && isZipName(files[0].name)) return takeZip(files[0]);
  const taken = await withCore('reading the PNGs', () => vornaCore.sortNames(files.map((file) => file.name)));
  let lines = vornaCore.notes();
  if (taken === undefined) return;
  if (taken === null) {
    el.notes.textContent = lines + 'No file of this set was taken.';
    return;
  }
  const pngs = files.filter((file, i) => taken[i] !== 0), ids = taken.filter((id) => id !== 0);
  const counts = [0, 0, 0]; // by what became of each: REFUSED_PNG, REPLACING, UNCHANGED
  let next = 0;
  const ended = await inSlices('Taking PNGs', pngs.length, async (most) => {
    const start = next, end = Math.min(pngs.length, next + most);
    const contents = await Promise.all(pngs.slice(start, end).map((file) => file.arrayBuffer()));
    return withCore('reading the PNGs', () => {
      for (; next < end; ++next) {
        const edit = vornaCore.replace(ids[next], pngs[next].name, new Uint8Array(contents[next - start]));
        if (edit === REFUSED_PNG) lines += vornaCore.notes();
        ++counts[edit];
      }
      return next;
    });
  });
  const others = files.length - pngs.length;
  el.notes.textContent = ended === 'cancelled' ? lines + 'Cancelled after ' + next + ' of ' + pngs.length + ' PNGs.' :
    lines + (from ? from + ': ' : '') + pngs.length + ' PNG' + (pngs.length === 1 ? '' : 's') + ', ' +
    counts[REPLACING] + ' replacing pics, ' + counts[UNCHANGED] + ' unchanged' +
    (counts[REFUSED_PNG] ? ', ' + counts[REFUSED_PNG] + ' refused' : '') +
    (others ? '; ' + others + ' other file' + (others === 1 ? '' : 's') + ' skipped.' : '.');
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

function opaqueGreyChanged() {
  if (!state.open) return; // taken when an archive is opened
  track(withCore('taking the grey as it is', () => {
    vornaCore.setOpaqueGrey(el.opaqueGrey.checked);
    el.notes.textContent = vornaCore.notes();
  }).then(afterEdit));
}

function cutoffChanged() {
  if (!state.open) return; // taken when an archive is opened
  track(withCore('applying the alpha cutoff', () => {
    setCutoff();
    el.notes.textContent = vornaCore.notes();
  }).then(afterEdit));
}

function saveArchive() {
  if (busy()) return;
  handed('');
  track(saveInTwo(el.compact.checked));
}

// The plan, the writing and the download each in tasks of their own, with
// nothing else done with the archive between them.
async function saveInTwo(compact) {
  working = { cancelled: false };
  try {
    const planned = await withCore('writing vorna.spr', () => {
      const made = vornaCore.savePlan();
      if (!made) el.notes.textContent = vornaCore.notes();
      return made;
    });
    if (!planned) return;
    await giveWay();
    const saved = await withCore('writing vorna.spr', () => {
      const bytes = vornaCore.saveWrite(compact);
      el.notes.textContent = vornaCore.notes();
      return bytes;
    });
    if (!saved) return;
    download([await blobOf(saved, 'application/octet-stream')], 'vorna.spr', 'application/octet-stream');
    handed('The archive was handed to the browser as a download named vorna.spr (the browser may ' +
      'rename it, to vorna (1).spr or vorna(1).spr, when its downloads folder holds one already). ' +
      'Put it in place of the old one to use it.');
  } finally {
    working = null;
  }
}

// Hands `parts` (byte arrays or Blobs, in order) to the browser as a download.
function download(parts, name, type) {
  const url = URL.createObjectURL(new Blob(parts, { type }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}
