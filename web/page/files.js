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
