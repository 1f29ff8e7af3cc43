// The pic selected in the grid, and what moves it: keys, clicks, "Go to",
// and the options that change what the grid shows. Besides the one pic at
// the cursor, any set of pics can be selected, for a zip of them: click,
// Shift-click and Ctrl-click (Cmd-click), Shift with the arrows, or a range
// typed, as 100-163.

// Selects the pics from the anchor to `index` (`how` 'range'), adds or
// takes away the one at `index` ('toggle'), or selects it alone ('one').
function mark(how, index) {
  if (state.shown.length === 0) return;
  index = Math.max(0, Math.min(state.shown.length - 1, index));
  if (how === 'range') {
    state.marked = new Set(state.shown.subarray(Math.min(state.anchor, index), Math.max(state.anchor, index) + 1));
    return;
  }
  const id = state.shown[index];
  if (how === 'toggle') {
    if (!state.marked.delete(id)) state.marked.add(id);
  } else {
    state.marked = new Set([id]);
  }
  state.anchor = index;
}

const markedIds = () => Array.from(state.marked).sort((a, b) => a - b);

function select(index, reveal = true) {
  if (state.shown.length === 0) return;
  state.selected = Math.max(0, Math.min(state.shown.length - 1, index));
  // Said aloud by screen readers, which cannot see the canvas.
  const id = state.shown[state.selected];
  const flags = vornaCore.slots()[id * FIELDS + F_FLAGS];
  el.selected.textContent = 'Pic ' + id + (flags & LISTED ? '' : ', empty slot') +
    (flags & MESSAGES ? ', with messages' : '') + (flags & REFUSED ? ', PNG refused' : flags & REPLACED ? ', replaced' : '') +
    ' (Enter opens it)' + (state.marked.size > 1 ? '; ' + state.marked.size + ' slots selected.' : '.');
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
  if (index < 0) return;
  mark(event.shiftKey ? 'range' : event.ctrlKey || event.metaKey ? 'toggle' : 'one', index);
  select(index, false);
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
  const to = event.key in moves ? state.selected + moves[event.key] : event.key === 'Home' ? 0 :
    event.key === 'End' ? state.shown.length - 1 : null;
  if (to !== null) {
    mark(event.shiftKey ? 'range' : 'one', to);
    select(to);
  } else if (event.key === 'Enter') {
    showView();
  } else {
    return;
  }
  event.preventDefault();
}

// Slots typed as a list of ids and ranges ("100-163", "5, 9-12"), selected
// whether they are shown or not; false when the text is no such list.
function markTyped(text) {
  const ids = new Set();
  for (const part of text.split(',')) {
    const range = /^\s*(\d+)\s*(?:-\s*(\d+)\s*)?$/.exec(part);
    if (!range) return false;
    const first = Number(range[1]), last = Number(range[2] || range[1]);
    for (let id = Math.max(1, Math.min(first, last)); id <= Math.min(vornaCore.count(), Math.max(first, last)); ++id) {
      ids.add(id);
    }
  }
  state.marked = ids;
  return true;
}

function goToPic(event) {
  event.preventDefault();
  if (!state.open) return;
  if (el.goId.value.trim() === '') {
    el.notes.textContent = 'Type the number of a pic to go to it, or a range such as 100-163 to select it.';
    return;
  }
  if (!/^\s*\d+\s*$/.test(el.goId.value)) {
    if (!markTyped(el.goId.value)) {
      el.notes.textContent = 'Type a pic\u2019s number, or pics as 100-163 or 5, 9-12.';
      return;
    }
    const first = markedIds().find((id) => state.shown.indexOf(id) >= 0);
    el.notes.textContent = state.marked.size + ' slot' + (state.marked.size === 1 ? '' : 's') + ' selected.';
    if (first !== undefined) select(state.shown.indexOf(first));
    else paint();
    el.scroller.focus();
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
