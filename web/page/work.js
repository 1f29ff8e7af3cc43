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

// Frames drawn while work goes on: when the browser has drawn none for
// FRAME_LATE_MS, the work waits for one, as WebKit runs queued tasks ahead of
// drawing for a hundred milliseconds and more. One frame is asked for at a
// time; a hidden page draws none and is not waited for.
const FRAME_LATE_MS = 40;
const drawing = { drawnAt: 0, next: null };

function nextFrame() {
  if (!drawing.next) {
    drawing.next = new Promise((resolve) => requestAnimationFrame(() => {
      drawing.drawnAt = performance.now();
      drawing.next = null;
      resolve();
    }));
  }
  return drawing.next;
}

// The next slice's turn: after a frame when one is late, then after every
// task queued (the frame's drawing among them).
async function giveWay() {
  const next = nextFrame();
  if (!document.hidden && performance.now() - drawing.drawnAt > FRAME_LATE_MS) await next;
  await nextTask();
}

// Bytes handed to the browser as a Blob a few MiB at a time, a task each:
// WebKit copies bytes into a Blob slowly, and a Blob of Blobs copies nothing.
const BLOB_PART_BYTES = 4 * 2 ** 20;

async function blobOf(bytes, type) {
  const parts = [];
  for (let at = 0; at < bytes.length; at += BLOB_PART_BYTES) {
    if (at > 0) await giveWay();
    parts.push(new Blob([bytes.subarray(at, at + BLOB_PART_BYTES)]));
  }
  return new Blob(parts, { type });
}

// How often the progress bar is brought up to date: often enough to be
// seen moving, seldom enough that drawing it costs little beside the work.
const PROGRESS_MS = 250;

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
  let done = 0, most = 8, shownAt = performance.now();
  drawing.drawnAt = shownAt;
  try {
    while (done < total) {
      await giveWay();
      if (work.cancelled) return 'cancelled';
      const started = performance.now();
      const now = await withCore(what.toLowerCase(), () => step(most));
      if (now === undefined || now < 0) return 'failed';
      // As many a slice as fit in its time, judged by the last slice, and
      // no more than twice as many: items may differ in cost.
      const spent = Math.max(0.5, performance.now() - started);
      most = Math.max(1, Math.min(2 * most, Math.floor(most * SLICE_MS / spent)));
      done = now;
      if (performance.now() - shownAt >= PROGRESS_MS) {
        showProgress(what, done, total, unit);
        shownAt = performance.now();
      }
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
