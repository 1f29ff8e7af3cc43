// Sprite sheets: the selected pics as one picture, as vorna-sheet join
// writes it, and a picture bigger than a pic, dropped on a pic, cut into
// pics from that one on, as vorna-sheet cut and vorna-pack would.

// The sheet of the pics from the first selected to the last.
function downloadSheet() {
  if (!state.open || busy()) return;
  const ids = markedIds();
  if (ids.length === 0) {
    el.notes.textContent = 'Select pics first: the sheet holds those from the first selected to the last.';
    return;
  }
  const first = ids[0], last = ids[ids.length - 1];
  if (last - first + 1 > 4096) {
    el.notes.textContent = 'A sheet holds at most 4096 pics (64 x 64): select fewer.';
    return;
  }
  handed('');
  track(withCore('drawing the sheet', () => {
    const sheet = vornaCore.sheet(first, last, Number(el.sheetColumns.value) || 0, el.sheetReverse.checked);
    el.notes.textContent = vornaCore.notes();
    if (!sheet) return;
    const name = first + '-' + last + '.png';
    download([sheet], name, 'image/png');
    handed('The sheet was handed to the browser as a download named ' + name + ' (the browser may rename it). ' +
      'Edit it, keeping its size, then drop it on pic ' + first + ' to cut it back into its pics.');
  }));
}

// Whether `bytes` are a PNG of another size than a pic's: a sheet to cut.
function isSheetPng(bytes) {
  const signature = [137, 80, 78, 71, 13, 10, 26, 10];
  if (bytes.length < 24 || signature.some((byte, i) => bytes[i] !== byte)) return false;
  const size = new DataView(bytes.buffer, bytes.byteOffset + 16, 8);
  return size.getUint32(0) !== SIDE || size.getUint32(4) !== SIDE;
}

// The sheet offered, until it is cut or given up.
let offered = null;

// Offers to cut the sheet `bytes` (a file `name`) from pic `id` on, saying
// which pics it changes.
function offerCut(id, name, bytes) {
  offered = { id, name, bytes };
  describeCut();
}

function describeCut() {
  const { id, name, bytes } = offered;
  track(withCore('reading ' + name, () => {
    const tiles = vornaCore.sheetOpen(bytes, name, id, el.cutReverse.checked);
    if (tiles < 0) {
      el.notes.textContent = vornaCore.notes();
      closeCut();
      return;
    }
    const by = [[], [], []]; // the pics of the tiles that do nothing, change nothing, change their pic
    for (let k = 0; k < tiles; ++k) by[vornaCore.sheetTile(k)].push(id + k);
    const list = (ids) => ids.length <= 12 ? ids.join(', ') :
      ids.slice(0, 12).join(', ') + ' and ' + (ids.length - 12) + ' more';
    el.cutText.textContent = name + ' holds ' + tiles + ' pics\u2019 tiles: pics ' + id + ' to ' + (id + tiles - 1) +
      '. ' + (by[2].length ? 'It changes pic' + (by[2].length === 1 ? ' ' : 's ') + list(by[2]) + '.' :
        'It changes no pic.') + (by[1].length ? ' Unchanged: ' + list(by[1]) + '.' : '') +
      (by[0].length ? ' Transparent, with no pic to change: ' + list(by[0]) + '.' : '');
    el.cutView.hidden = false;
    el.cutTake.focus();
  }));
}

function takeCut() {
  track(withCore('cutting ' + offered.name, () => {
    vornaCore.sheetTake(el.cutSkipEmpty.checked);
    el.notes.textContent = vornaCore.notes();
  }).then(() => { closeCut(); afterEdit(); }));
}

function closeCut() {
  if (offered) track(withCore('giving up the sheet', () => vornaCore.sheetClose()));
  offered = null;
  el.cutView.hidden = true;
}

function cutKey(event) {
  if (event.key !== 'Escape') return;
  closeCut();
  event.preventDefault();
}
