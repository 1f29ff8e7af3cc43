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
