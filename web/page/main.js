// What the page listens to, what it offers the tests and the benchmark, and
// its start: the last part, run once every other is in place.

el.openFile.addEventListener('change', archiveChosen);
el.pngFiles.addEventListener('change', pngsChosen);
document.addEventListener('dragover', (event) => { event.preventDefault(); });
document.addEventListener('drop', dropped);

el.scroller.addEventListener('scroll', paint);
el.scroller.addEventListener('click', cellClicked);
el.scroller.addEventListener('dblclick', cellDoubleClicked);
el.scroller.addEventListener('keydown', gridKey);
el.goForm.addEventListener('submit', goToPic);
el.scale.addEventListener('change', scaleChanged);
el.hideEmpty.addEventListener('change', hideEmptyChanged);
el.allLines.addEventListener('change', showLines);
window.addEventListener('resize', screenChanged);
new ResizeObserver(scrollerResized).observe(el.scroller);
// A window moved to a screen of another pixel density changes no size.
(function watchPixelRatio() {
  matchMedia('(resolution: ' + (window.devicePixelRatio || 1) + 'dppx)')
    .addEventListener('change', () => { screenChanged(); watchPixelRatio(); }, { once: true });
})();

el.picClose.addEventListener('click', closeView);
el.picPrev.addEventListener('click', () => select(state.selected - 1));
el.picNext.addEventListener('click', () => select(state.selected + 1));
el.view.addEventListener('keydown', viewKey);
el.picPng.addEventListener('click', downloadPng);
el.picUndo.addEventListener('click', undoPic);
el.picFile.addEventListener('change', picFileChosen);

el.cutoff.addEventListener('change', cutoffChanged);
el.opaqueGrey.addEventListener('change', opaqueGreyChanged);
el.save.addEventListener('click', saveArchive);
el.exportAll.addEventListener('click', () => track(exportPngs(false)));
el.exportSelected.addEventListener('click', () => track(exportPngs(true)));
el.progressCancel.addEventListener('click', cancelWork);
el.exportSheet.addEventListener('click', downloadSheet);
el.cutReverse.addEventListener('change', describeCut);
el.cutTake.addEventListener('click', takeCut);
el.cutCancel.addEventListener('click', closeCut);
el.cutView.addEventListener('keydown', cutKey);

// What the tests and the benchmark read: when the page is done with what
// it was asked, which slots hold pics, the core's own pixels of pics (not a
// canvas's, which premultiplies alpha), and the size of the core's memory.
window.vornaPage = {
  // Done when a whole frame passes with no work pending (a repaint queued
  // is work pending): the frame's callbacks, its ResizeObserver's among
  // them, may queue one, which a task after the frame sees. Refused, with
  // the fault shown, when the core cannot start.
  idle: async () => {
    for (;;) {
      while (pending.size) await Promise.allSettled([...pending]);
      if (!await coreStarted) throw new Error(coreFailure);
      await new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
      if (pending.size === 0) return true;
    }
  },
  listed: () => {
    const slots = vornaCore.slots(), ids = [];
    for (let id = 1; id <= vornaCore.count(); ++id) if (slots[id * FIELDS + F_FLAGS] & LISTED) ids.push(id);
    return ids;
  },
  pixels: (ids) => withCore('reading pixels', () => vornaCore.pixels(ids)),
  heapBytes: () => vornaCore.heapBytes(),
  memoryInUse: () => vornaCore.memoryInUse(),
  state, grid,
};

startCore().then((started) => { if (started) layout(); });
