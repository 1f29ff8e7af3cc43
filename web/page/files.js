// Files coming in: an archive to open, PNGs, a zip of them or a folder of
// them to take, chosen or dropped.

function archiveChosen() {
  const file = el.openFile.files[0];
  el.openFile.value = '';
  if (file) track(openArchiveFile(file));
}

function pngsChosen() {
  const files = Array.from(el.pngFiles.files);
  el.pngFiles.value = '';
  if (files.length) track(takeFiles(files));
}

function dropped(event) {
  event.preventDefault();
  const transfer = event.dataTransfer;
  // A folder is known only by its entry, and only while the drop is being
  // handled: ask for it (and, where there is one, its handle) now, for its
  // files later.
  const items = Array.from(transfer && transfer.items ? transfer.items : []);
  const entries = items.map((item) => item.webkitGetAsEntry && item.webkitGetAsEntry()).filter(Boolean);
  const folders = entries.filter((entry) => entry.isDirectory);
  if (folders.length > 0) {
    if (entries.length > 1) {
      el.notes.textContent = 'Drop one folder at a time, on its own: its PNGs are taken as vorna-pack takes a ' +
        'directory\u2019s.';
      return;
    }
    const handle = items[0].getAsFileSystemHandle ? items[0].getAsFileSystemHandle() : null;
    track(takeFolder(folders[0], handle));
    return;
  }
  const files = Array.from(transfer ? transfer.files : []);
  if (files.length === 0) return;
  // One file onto a pic replaces it, whatever its name (but a zip's).
  if (files.length === 1 && state.open && !isZipName(files[0].name)) {
    if (!el.view.hidden && el.view.contains(event.target)) { track(replaceOne(selectedId(), files[0])); return; }
    const index = el.box.contains(event.target) ? indexAt(event.clientX, event.clientY) : -1;
    if (index >= 0) { select(index, false); track(replaceOne(state.shown[index], files[0])); return; }
  }
  // Elsewhere a file named neither *.png nor *.zip is an archive to open;
  // PNGs go to the pics their names say, a zip's as a directory's.
  const name = files[0].name;
  if (files.length === 1 && !vornaCore.namedPng(name) && !isZipName(name)) track(openArchiveFile(files[0]));
  else if (files.length === 1 && !state.open && !isZipName(name)) track(openUnlessPng(files[0]));
  else track(takeFiles(files));
}

// A dropped folder's own files (not those of the folders in it, as
// vorna-pack takes a directory's), taken as PNGs.
async function takeFolder(folder, handle) {
  let files;
  try {
    files = await filesOf(folder);
  } catch (error) {
    // Chromium lists no folder dropped on a page opened from a file by its
    // entry (an EncodingError), but does by its handle.
    try {
      files = await filesOfHandle(await handle);
    } catch {
      el.notes.textContent = folder.name + ' cannot be read: ' + describe(error);
      return;
    }
  }
  return takeFiles(files, folder.name);
}

async function filesOf(folder) {
  const reader = folder.createReader();
  const entries = [];
  // Each read gives some of the entries, an empty list at the end.
  for (;;) {
    const some = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
    if (some.length === 0) break;
    entries.push(...some);
  }
  return Promise.all(entries.filter((entry) => entry.isFile)
    .map((entry) => new Promise((resolve, reject) => entry.file(resolve, reject))));
}

async function filesOfHandle(folder) {
  const files = [];
  for await (const item of folder.values()) {
    if (item.kind === 'file') files.push(await item.getFile());
  }
  return files;
}

// With no archive open, one file named like a PNG that does not start as
// one is an archive under an odd name. (One that cannot be read goes to
// openArchiveFile, which says so.)
async function openUnlessPng(file) {
  let head;
  try { head = new Uint8Array(await file.slice(0, 8).arrayBuffer()); } catch { return openArchiveFile(file); }
  return vornaCore.startsAsPng(head) ? takeFiles([file]) : openArchiveFile(file);
}
