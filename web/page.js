// The page around the program: the canvas it draws on, the keys it reads
// (hardware keyboards through keydown, soft keyboards through a hidden
// textarea, and the on-screen keys), the download of VORNA.APP and the
// "Run again" control. The program (vorna-apply.js) calls in through
// `vornaPage`; it takes the keys from the queue here when it is ready.
"use strict";

const vornaPage = (() => {
  const canvas = document.getElementById("screen");
  const context = canvas.getContext("2d");
  const typing = document.getElementById("typing");
  const again = document.getElementById("again");
  const saved = document.getElementById("saved");

  const inputs = [];
  let wake = null;

  function push(input) {
    inputs.push(input);
    if (wake) wake();
  }

  // Keys that reach the program by name: the BIOS has a code for each.
  const namedKeys = new Set([
    "Enter", "Escape", "Backspace", "Tab", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight",
    "Home", "End", "PageUp", "PageDown", "Insert", "Delete",
    "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12",
  ]);

  function onKeyDown(event) {
    if (event.isComposing || event.keyCode === 229) return;  // the textarea's input tells
    const altGraph = event.getModifierState && event.getModifierState("AltGraph");
    const ctrl = event.ctrlKey && !altGraph;
    if (ctrl && !event.altKey && !event.metaKey && (event.key === "c" || event.key === "C" || event.key === "Cancel")) {
      push("B");
    } else if (event.metaKey || event.altKey && !altGraph) {
      return;  // the browser's and the system's own
    } else if (namedKeys.has(event.key) && !ctrl) {
      push("K" + event.key);
    } else if (!ctrl && [...event.key].length === 1) {
      push("T" + event.key);
    } else {
      return;
    }
    event.preventDefault();
  }

  // A soft keyboard types into the textarea; what changed in it since the
  // last look is what was typed (or taken back: Backspace). It starts with
  // a few characters so that Backspace always has something to delete.
  const seed = "    ";
  let seen = seed;
  let composing = false;

  function resetTyping() {
    typing.value = seed;
    seen = seed;
    typing.setSelectionRange(seed.length, seed.length);
  }

  function onInput() {
    const before = [...seen];
    const after = [...typing.value];
    let same = 0;
    while (same < before.length && same < after.length && before[same] === after[same]) same++;
    for (let i = same; i < before.length; i++) push("KBackspace");
    for (const c of after.slice(same)) push(c === "\n" ? "KEnter" : "T" + c);
    seen = typing.value;
    if (!composing && (after.length < 2 || after.length > 64 || !typing.value.startsWith(seed.slice(0, 2)))) resetTyping();
  }

  window.addEventListener("keydown", onKeyDown);
  typing.addEventListener("input", onInput);
  typing.addEventListener("compositionstart", () => { composing = true; });
  typing.addEventListener("compositionend", () => { composing = false; onInput(); });
  resetTyping();

  // A touch or click on the page brings up the soft keyboard where there is
  // one, and gives the textarea back the focus it may have lost: keydown
  // reaches the program wherever the focus is, but what keyboards compose
  // (dead keys, input methods, Option on a Mac) lands only there.
  document.addEventListener("click", (event) => {
    if (!event.target.closest("button, a")) typing.focus({ preventScroll: true });
  });

  // The on-screen keys and "Run again" leave the focus where it is, so a
  // soft keyboard stays up.
  for (const button of document.querySelectorAll("#keys button, #again")) {
    button.addEventListener("mousedown", (event) => event.preventDefault());
  }
  for (const button of document.querySelectorAll("#keys button")) {
    button.addEventListener("click", () => push("K" + button.dataset.key));
  }
  again.addEventListener("click", () => push("R"));

  // The program's clock stands still while the page is out of sight (another
  // tab, a phone's screen off): it goes on where it was, as a program that
  // was stopped does.
  let hiddenSince = document.hidden ? performance.now() : null;
  let hiddenFor = 0;
  document.addEventListener("visibilitychange", () => {
    if (document.hidden && hiddenSince === null) {
      hiddenSince = performance.now();
    } else if (!document.hidden && hiddenSince !== null) {
      hiddenFor += performance.now() - hiddenSince;
      hiddenSince = null;
    }
  });

  let lastDownload = null;

  return {
    // Milliseconds the page has been in sight.
    now() {
      const now = performance.now();
      return now - hiddenFor - (hiddenSince === null ? 0 : now - hiddenSince);
    },

    // For the tests and tests/web/page-figures.js: how many frames were
    // drawn, and when the last one was.
    framesShown: 0,
    lastShownAt: 0,

    show(pixels, width, height) {
      this.framesShown++;
      this.lastShownAt = performance.now();
      context.putImageData(new ImageData(pixels, width, height), 0, 0);
      if (!document.body.dataset.firstFrame) document.body.dataset.firstFrame = performance.now().toFixed(1);
    },

    takeInput() {
      return inputs.length ? inputs.shift() : null;
    },

    waitForInput(millis) {
      if (inputs.length) return Promise.resolve();
      return new Promise((resolve) => {
        const done = () => {
          wake = null;
          clearTimeout(timer);
          resolve();
        };
        const timer = millis >= 0 ? setTimeout(done, millis) : undefined;
        wake = done;
      });
    },

    offerDownload(name, bytes) {
      if (lastDownload) URL.revokeObjectURL(lastDownload);
      lastDownload = URL.createObjectURL(new Blob([bytes], { type: "application/octet-stream" }));
      saved.href = lastDownload;
      saved.download = name;
      saved.hidden = false;
      saved.click();
    },

    runStarted() {
      document.body.dataset.state = "running";
      again.hidden = true;
    },

    runEnded(status) {
      document.body.dataset.state = "ended";
      document.body.dataset.status = status;
      again.hidden = false;
    },
  };
})();

// A program that cannot start (no WebAssembly, its file not found) or
// that stops for good says so, instead of leaving a dead screen.
function tellProblem(what) {
  const problem = document.getElementById("problem");
  if (!problem.hidden) return;
  problem.textContent = `The program stopped (${what}). Reload the page to start it again; it must be served ` +
                        "over http or https, with vorna-apply.wasm beside it, to a browser with WebAssembly.";
  problem.hidden = false;
}
window.addEventListener("error", (event) => tellProblem(event.message));
window.addEventListener("unhandledrejection", (event) => tellProblem(String(event.reason)));

// Keys go to the program from the start. A phone shows its keyboard only
// after a touch, which focuses the textarea again.
document.getElementById("typing").focus({ preventScroll: true });
