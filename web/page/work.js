// Long work (a zip of every pic, tens of thousands of PNGs taken) done a
// slice at a time, so that the page keeps drawing and answering, with a
// progress bar and a Cancel button.

// A task after every other queued: a message to itself, which background
// tabs do not slow down as they do timers.
const nextTask = (() => {
  const channel = new MessageChannel();
  const waiting = [];
  channel.port1.onmessage = () => waiting.shift()();
  return () => new Promise((resolve) => { waiting.push(resolve); channel.port2.postMessage(0); });
})();

// What a slice of work may take, so that a frame is never long in coming.
const SLICE_MS = 12;

// The work under way, if any: only one at a time.
let working = null;

// Runs `step(most)`, which does up to `most` more of `total` items and
// returns how many are done in all (or a negative number when it fails),
// with the core, until all are done: 'done', 'cancelled' or 'failed'.
// `what` names the work on the progress bar ("Writing PNGs"), `unit` the
// items.
async function inSlices(what, total, step, unit = 'pics') {
  working = { cancelled: false };
  const work = working;
  showProgress(what, 0, total, unit);
  let done = 0, most = 8;
  try {
    while (done < total) {
      await nextTask();
      if (work.cancelled) return 'cancelled';
      const started = performance.now();
      const now = await withCore(what.toLowerCase(), () => step(most));
      if (now === undefined || now < 0) return 'failed';
      // As many a slice as fit in its time, judged by the last slice.
      const spent = Math.max(0.5, performance.now() - started);
      most = Math.max(1, Math.min(4 * most, Math.floor(most * SLICE_MS / spent)));
      done = now;
      showProgress(what, done, total, unit);
    }
    return 'done';
  } finally {
    working = null;
    el.progressBox.hidden = true;
  }
}

function showProgress(what, done, total, unit) {
  el.progressBox.hidden = false;
  el.progressWhat.textContent = what;
  el.progress.max = Math.max(1, total);
  el.progress.value = done;
  el.progressText.textContent = done + ' of ' + total + ' ' + unit + ' done, ' + (total - done) + ' to go.';
}

function cancelWork() {
  if (working) working.cancelled = true;
}

// Whether other work is under way, said so to the user if it is.
function busy() {
  if (working) el.notes.textContent = 'Wait for the work under way to end, or cancel it.';
  return working !== null;
}
