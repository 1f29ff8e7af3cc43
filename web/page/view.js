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
    const by = flags & LISTED ? 'Replaced by ' : 'Added from ';
    el.picState.textContent = !name ? (flags & LISTED ? 'As in the opened archive.' : '') :
      refusal ? by + name + ', which is refused: ' + refusal : by + name + '.';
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
    if (png) download([png], id + '.png', 'image/png');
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
