// The pic selected in the grid, and what moves it: keys, clicks, "Go to",
// and the options that change what the grid shows.

function select(index, reveal = true) {
  if (state.shown.length === 0) return;
  state.selected = Math.max(0, Math.min(state.shown.length - 1, index));
  // Said aloud by screen readers, which cannot see the canvas.
  const id = state.shown[state.selected];
  const flags = vornaCore.slots()[id * FIELDS + F_FLAGS];
  el.selected.textContent = 'Pic ' + id + (flags & LISTED ? '' : ', empty slot') +
    (flags & MESSAGES ? ', with messages' : '') + (flags & REFUSED ? ', PNG refused' : flags & REPLACED ? ', replaced' : '') +
    ' (Enter opens it).';
  if (reveal) {
    const row = Math.floor(state.selected / grid.columns);
    const top = row * grid.cellH, bottom = top + grid.cellH;
    if (top < el.scroller.scrollTop) el.scroller.scrollTop = top;
    else if (bottom > el.scroller.scrollTop + el.scroller.clientHeight) el.scroller.scrollTop = bottom - el.scroller.clientHeight;
  }
  paint();
  if (!el.view.hidden) showView();
}

function indexAt(clientX, clientY) {
  const box = el.scroller.getBoundingClientRect();
  const column = Math.floor((clientX - box.left) / grid.cellW);
  const row = Math.floor((clientY - box.top + el.scroller.scrollTop) / grid.cellH);
  if (column < 0 || column >= grid.columns || row < 0) return -1;
  const index = row * grid.columns + column;
  return index < state.shown.length ? index : -1;
}

function scaleChanged() {
  layout();
  select(state.selected);
}

function hideEmptyChanged() {
  el.notes.textContent = '';
  layout();
  select(state.selected);
}

function cellClicked(event) {
  const index = indexAt(event.clientX, event.clientY);
  if (index >= 0) select(index, false);
}

function cellDoubleClicked(event) {
  const index = indexAt(event.clientX, event.clientY);
  if (index >= 0) { select(index, false); showView(); }
}

function gridKey(event) {
  if (!state.open) return;
  const page = grid.columns * Math.max(1, Math.floor(el.scroller.clientHeight / grid.cellH));
  const moves = {
    ArrowLeft: -1, ArrowRight: 1, ArrowUp: -grid.columns, ArrowDown: grid.columns, PageUp: -page, PageDown: page,
  };
  if (event.key in moves) select(state.selected + moves[event.key]);
  else if (event.key === 'Home') select(0);
  else if (event.key === 'End') select(state.shown.length - 1);
  else if (event.key === 'Enter') showView();
  else return;
  event.preventDefault();
}

function goToPic(event) {
  event.preventDefault();
  if (!state.open) return;
  if (el.goId.value.trim() === '') {
    el.notes.textContent = 'Type the number of a pic to go to it.';
    return;
  }
  const id = Number(el.goId.value);
  const index = state.shown.indexOf(id);
  if (index >= 0) {
    el.notes.textContent = '';
    select(index);
    el.scroller.focus();
  } else {
    el.notes.textContent = id >= 1 && id <= vornaCore.count() ? 'Pic ' + id + ' is an empty slot, hidden.' :
      'There is no slot ' + el.goId.value + ': the archive has slots 1 to ' + vornaCore.count() + '.';
  }
}
