// Zips: every pic (or those selected) out as the files vorna-unpack writes,
// and a zip of PNGs back in, as vorna-pack takes a directory's files.

// The archive's file name without its extension, for the names of what the
// page hands out.
function archiveStem() {
  const stem = state.fileName.replace(/\.[^.]*$/, '');
  return stem === '' ? 'vorna' : stem;
}

// Local time now, as zip entries store it (years 1980 to 2107).
function zipTime() {
  const now = new Date();
  return [Math.min(2107, Math.max(1980, now.getFullYear())), now.getMonth() + 1, now.getDate(), now.getHours(),
          now.getMinutes(), now.getSeconds()];
}

// The bytes of a zip being written, in order: Blobs of about
// BLOB_PART_BYTES, then the pieces since the last. Each Blob costs the
// browser a round trip, and one made of every piece at the end a long pause.

class ZipParts {
  constructor() { this.blobs = []; this.pieces = []; this.held = 0; }

  add(bytes) {
    this.pieces.push(bytes);
    this.held += bytes.length;
    if (this.held >= BLOB_PART_BYTES) {
      this.blobs.push(new Blob(this.pieces));
      this.pieces = [];
      this.held = 0;
    }
  }

  all() { return [...this.blobs, ...this.pieces]; }
}

// Every listed pic, or (`selectedOnly`) the selected ones, to one zip.
async function exportPngs(selectedOnly) {
  if (!state.open || busy()) return;
  const ids = selectedOnly ? markedIds() : null;
  if (ids && ids.length === 0) {
    el.notes.textContent = 'Select pics first: click, Shift-click or Ctrl-click them, or type a range such as 100-163.';
    return;
  }
  const parts = new ZipParts();
  handed('');
  const total = await withCore('writing the zip', () => {
    const begun = vornaCore.exportBegin(ids, zipTime());
    parts.add(begun.bytes);
    return begun.count;
  });
  if (total === undefined) return;
  if (total === 0) {
    el.notes.textContent = 'None of the selected slots holds a pic: there is nothing to write.';
    vornaCore.exportCancel();
    return;
  }
  const ended = await inSlices('Writing PNGs', total, (most) => {
    const step = vornaCore.exportStep(most);
    if (step.bytes) parts.add(step.bytes);
    return step.done;
  });
  const last = ended === 'done' ? await withCore('writing the zip', () => vornaCore.exportFinish()) : null;
  if (!last) {
    await withCore('writing the zip', () => {
      el.notes.textContent = ended === 'cancelled' ? 'Cancelled: no zip was written.' : vornaCore.notes() +
        'No zip was written.';
      vornaCore.exportCancel();
    });
    return;
  }
  parts.add(last);
  const name = archiveStem() + (selectedOnly ? '-selected' : '') + '-pngs.zip';
  download(parts.all(), name, 'application/zip');
  el.notes.textContent = '';
  handed(total + ' PNG' + (total === 1 ? '' : 's') + ' and vorna-unpack.txt, which holds what vorna-unpack ' +
    'prints, were handed to the browser as a download named ' + name + ' (the browser may rename it). Edit the ' +
    'PNGs, then drop the zip, or the folder you unpacked it to, on this page.');
}

const isZipName = (name) => /\.zip$/i.test(name);

// A zip of PNGs, taken as vorna-pack takes a directory: nothing of it when
// it is refused or the work is cancelled.
async function takeZip(file) {
  if (file.size > LARGEST_ARCHIVE) {
    el.notes.textContent = file.name + ' is ' + file.size + ' bytes, more than the page can hold.';
    return;
  }
  let bytes;
  try {
    bytes = new Uint8Array(await file.arrayBuffer());
  } catch (error) {
    el.notes.textContent = file.name + ' cannot be read: ' + describe(error);
    return;
  }
  const entries = await withCore('reading ' + file.name, () => vornaCore.zipOpen(bytes, file.name));
  bytes = null;
  if (entries === undefined) return;
  if (entries < 0) {
    el.notes.textContent = vornaCore.notes();
    return;
  }
  let ended = await inSlices('Listing the files of ' + file.name, entries, (most) => vornaCore.zipList(most),
    'files');
  if (ended === 'done') {
    ended = await inSlices('Reading PNGs from ' + file.name, vornaCore.zipPics(),
      (most) => vornaCore.zipImport(most));
  }
  await withCore('reading ' + file.name, () => {
    if (ended === 'done') vornaCore.zipTake();
    el.notes.textContent = ended === 'cancelled' ? 'Cancelled: no file of ' + file.name + ' was taken.' :
      vornaCore.notes();
    vornaCore.zipClose();
  });
  afterEdit();
}
