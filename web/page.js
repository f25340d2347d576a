// The page around the program: the screen it draws on, laid out to be as
// large as the viewport allows and sharp; the keys it reads (hardware
// keyboards through keydown, soft keyboards through a hidden textarea, and
// the on-screen keys); the download and sharing of VORNA.APP and the "Run
// again" control. The program (vorna-apply.js, loaded from here once the
// browser can run it) calls in through `vornaPage` and takes the keys from
// the queue here when it is ready for them.
"use strict";

const vornaPage = (() => {
  const body = document.body;
  const display = document.getElementById("display");
  const canvas = document.getElementById("screen");
  const panel = document.getElementById("panel");
  const typing = document.getElementById("typing");
  const menu = document.getElementById("menu");
  const again = document.getElementById("again");
  const saved = document.getElementById("saved");
  const share = document.getElementById("share");
  const note = document.getElementById("note");
  const loading = document.getElementById("loading");

  // ---- What the person does, waiting for the program.

  // At most this many keys wait for the program; what comes past that (the
  // rest of a very long paste) is dropped. The program reads a key in well
  // under a millisecond, so only a paste gets here.
  const kMaxInputs = 4096;
  let inputs = [];
  let head = 0;
  let breakPending = false;
  let dropped = 0;
  let wake = null;
  // When the last key came (page time): what the page has to say waits for
  // a pause in typing, where the echo of the next key would cut it off.
  let lastKeyAt = -Infinity;

  function push(input) {
    lastKeyAt = performance.now();
    if (input === "B") {
      breakPending = true;
    } else if (inputs.length - head >= kMaxInputs) {
      dropped++;
      return false;
    } else {
      inputs.push(input);
    }
    if (wake) wake();
    return true;
  }

  function take() {
    if (breakPending) {
      breakPending = false;
      return "B";
    }
    if (head === inputs.length) return null;
    const input = inputs[head++];
    if (input === "KEnter") checkEnter();
    // Taken keys are let go of in blocks: each key costs the same however
    // many wait.
    if (head === inputs.length) {
      inputs = [];
      head = 0;
    } else if (head >= 1024 && head * 2 >= inputs.length) {
      inputs = inputs.slice(head);
      head = 0;
    }
    return input;
  }

  // Keys that reach the program by name: the BIOS has a code for each.
  // Tab is not among them: the program does nothing with it, and it is the
  // way out of the program to the page's controls, as on any page.
  const namedKeys = new Set([
    "Enter", "Escape", "Backspace", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight",
    "Home", "End", "PageUp", "PageDown", "Insert", "Delete",
    "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12",
  ]);

  // The textarea holds what was typed of the answer in hand and nothing
  // more, so that a soft keyboard's correction of "the word before the
  // cursor" cannot reach into an earlier answer. It starts empty at each
  // new answer: at Enter, Esc and the other keys that are not typing.
  let seen = "";
  let composing = false;
  const kLongestTyping = 256;

  function setTyping(text) {
    seen = text;
    if (typing.value !== text) typing.value = text;
    typing.setSelectionRange(text.length, text.length);
  }

  function resetTyping() {
    if (!composing) setTyping("");
  }

  function pressKey(name) {
    push("K" + name);
    if (name === "Backspace") {
      // As the keyboard's own deletion would: the textarea stays in step.
      if (!composing) setTyping(Array.from(seen).slice(0, -1).join(""));
    } else {
      resetTyping();
    }
  }

  function typeCharacter(c) {
    push("T" + c);
    if (!composing && seen.length < kLongestTyping) setTyping(seen + c);
  }

  function onKeyDown(event) {
    if (event.isComposing || event.keyCode === 229) return;  // the textarea's input tells
    // On a control or the text (reached with Tab) the keys are the
    // browser's; Tab and Shift+Tab always are.
    if (!focusInProgram() || event.key === "Tab") return;
    const altGraph = event.getModifierState && event.getModifierState("AltGraph");
    const ctrl = event.ctrlKey && !altGraph;
    if (ctrl && !event.altKey && !event.metaKey && (event.key === "c" || event.key === "C" || event.key === "Cancel")) {
      push("B");
    } else if (event.metaKey || event.altKey && !altGraph) {
      return;  // the browser's and the system's own
    } else if (namedKeys.has(event.key) && !ctrl) {
      pressKey(event.key);
    } else if (!ctrl && Array.from(event.key).length === 1) {
      typeCharacter(event.key);
    } else {
      return;
    }
    event.preventDefault();
  }

  // Each character of `text` as typed, a line break as Enter (CR LF as
  // one), as far as the queue takes them; the rest is dropped. Returns
  // where the last line break is in `text`, or -1.
  function typeAll(text) {
    let lastBreak = -1;
    let full = false;
    let previous = "";
    let index = 0;
    for (const c of text) {
      if (c === "\n" && previous === "\r") {
        // one line break
      } else if (full) {
        dropped++;
      } else if (c === "\n" || c === "\r") {
        full = !push("KEnter");
      } else {
        full = !push("T" + c);
      }
      if (c === "\n" || c === "\r") lastBreak = index;
      previous = c;
      index += c.length;
    }
    return lastBreak;
  }

  // What changed in the textarea since the last look is what a soft
  // keyboard typed (or took back: Backspace). One pass over the text.
  function onInput() {
    const now = typing.value;
    let same = 0;
    const shorter = Math.min(seen.length, now.length);
    while (same < shorter && seen.charCodeAt(same) === now.charCodeAt(same)) same++;
    // Not between the halves of a character outside the BMP.
    if (same > 0 && same < shorter &&
        ((now.charCodeAt(same) & 0xFC00) === 0xDC00 || (seen.charCodeAt(same) & 0xFC00) === 0xDC00)) same--;
    for (const _ of seen.slice(same)) push("KBackspace");
    const lastBreak = typeAll(now.slice(same));
    seen = now;
    if (composing) return;
    // After a line break the textarea keeps only the new answer's part; a
    // long text goes, the keyboard has nothing to correct there.
    const answer = lastBreak >= 0 ? now.slice(same + lastBreak + 1) : now;
    if (answer.length > kLongestTyping) setTyping("");
    else if (answer !== now) setTyping(answer);
  }

  // A long text pasted or dropped goes to the program without ever being
  // in the textarea, which would lay all of it out first.
  function onBeforeInput(event) {
    if (composing || event.isComposing) return;
    if (!["insertText", "insertFromPaste", "insertFromDrop", "insertReplacementText"].includes(event.inputType)) return;
    const text = event.data ?? (event.dataTransfer ? event.dataTransfer.getData("text/plain") : "");
    if (text.length <= kLongestTyping) return;
    event.preventDefault();
    typeAll(text);
    setTyping("");
  }

  window.addEventListener("keydown", onKeyDown);
  typing.addEventListener("beforeinput", onBeforeInput);
  typing.addEventListener("input", onInput);
  typing.addEventListener("compositionstart", () => { composing = true; });
  typing.addEventListener("compositionend", () => {
    composing = false;
    onInput();
  });

  // Where the keys go: while a form is open, the textarea, where composed
  // characters land too and a touch brings up the soft keyboard; otherwise
  // the menu, a list box whose active item is the bar's (a screen reader
  // hands the keys of either to the page by itself, and a braille display
  // shows the item or the answer). Both are in the tab order, one at a
  // time, before the page's controls: Tab leaves the program for them,
  // Shift+Tab comes back. The focus also comes back there after a touch or
  // a click anywhere, and after any control did its work.
  let formOpen = false;
  const programTarget = () => (formOpen ? typing : menu);
  const focusProgram = () => programTarget().focus({ preventScroll: true });
  // Whether the keys go to the program: the focus is on the menu, the
  // textarea, the screen, or nowhere in particular.
  function focusInProgram() {
    const active = document.activeElement;
    return !active || active === body || active === document.documentElement || active === canvas || active === typing ||
           active === menu;
  }
  const inProgram = (element) => element === menu || element === typing;
  // Coming back into the program from elsewhere (the controls, another
  // window, the browser's downloads) is a visit: its first words say how
  // to leave. They are put in place as the focus goes, so that the focus
  // coming back says them, once.
  document.addEventListener("focusout", (event) => {
    if (inProgram(event.target) && !inProgram(event.relatedTarget)) {
      // Taken by the browser's own window or panel (its downloads panel as
      // a save downloads), the list box's item may not have been said with
      // what it carries: that goes along too.
      if (!event.relatedTarget && event.target === menu) unheard = descriptionOf(activeOption());
      helpDue = true;
      carry(programTarget());
    }
  });
  document.addEventListener("focusin", (event) => {
    if (inProgram(event.target) && !inProgram(event.relatedTarget)) unheard = "";
  });
  // Back from the browser's own window or panel (a downloads panel that
  // took the focus after a save, another window), a screen reader does not
  // always say the focus again: what it carries is said anew.
  let windowLeft = false;
  window.addEventListener("blur", () => { windowLeft = true; });
  window.addEventListener("focus", () => {
    if (!windowLeft) return;
    windowLeft = false;
    setTimeout(() => {
      if (away()) return;
      if (document.activeElement === typing) {
        const carried = descriptionOf(typing);
        if (carried) describe(typing, abouts, carried);
      } else {
        renew(activeOption(), descriptionOf(activeOption()));
      }
      unheard = "";
    }, kBackMillis);
  });
  document.addEventListener("click", (event) => {
    if (!event.target.closest("#panel button, #panel a")) focusProgram();
  });

  // The on-screen keys and "Run again" leave the focus where it is, so a
  // soft keyboard stays up.
  for (const button of panel.querySelectorAll("button")) {
    button.addEventListener("mousedown", (event) => event.preventDefault());
  }
  for (const button of document.querySelectorAll("#keys button")) {
    button.addEventListener("click", () => {
      pressKey(button.dataset.key);
      focusProgram();
    });
  }
  again.addEventListener("click", () => {
    push("R");
    focusProgram();
  });
  // The download goes on by itself; the focus comes back once it has begun.
  saved.addEventListener("click", () => setTimeout(focusProgram, 0));

  // A touch shows the on-screen keys, also where a mouse hid them.
  window.addEventListener("pointerdown", (event) => {
    if (event.pointerType === "touch" && !("touched" in body.dataset)) {
      body.dataset.touched = "";
      layOut();
    }
  }, { passive: true });

  // ---- The screen: the 720 x 400 picture enlarged in the canvas by the
  // largest whole number of device pixels a dot that fits (nearest
  // neighbour, each axis on its own), the canvas shown as the largest 4:3
  // rectangle that the panel leaves, in whole device pixels: the browser
  // smooths only the remainder, and nothing where the whole factor fits
  // exactly. Only what changed is drawn.
  //
  // While the program only waits, the cursor blinks by itself: its cell as
  // the cursor's on phase shows it lies over the picture (drawn without the
  // cursor), and an animation of its opacity, which the browser runs without
  // the page, blinks it in step with the VGA's period.

  const kCursorPeriod = 16 * 14.268;  // milliseconds: 8 frames on, 8 off
  const picture = document.createElement("canvas");
  picture.width = 720;
  picture.height = 400;
  const pictureContext = picture.getContext("2d");
  const context = canvas.getContext("2d", { alpha: false });
  const cursor = document.getElementById("cursor");
  const cursorContext = cursor.getContext("2d");
  const cursorCell = document.createElement("canvas");
  cursorCell.width = 9;
  cursorCell.height = 16;
  const cursorCellContext = cursorCell.getContext("2d");
  const blink = cursor.animate(
    [{ opacity: 1 }, { opacity: 1, offset: 0.5 }, { opacity: 0, offset: 0.5 }, { opacity: 0 }],
    { duration: kCursorPeriod, iterations: Infinity });
  blink.pause();
  // Where the cursor is, and where its period stood at which moment of the
  // page's own time.
  let cursorAt = null;
  let dotWidth = 0;
  let dotHeight = 0;

  // The program's picture as the last frame left it (a view of its memory,
  // which stays where it is).
  let lastImage = null;

  // Dots x, y, w, h of the picture into the canvas, each dot its whole
  // number of pixels: as they are where that is one (the picture then goes
  // straight into the canvas), through the picture's own canvas otherwise.
  function enlarge(x, y, w, h) {
    if (dotWidth === 1 && dotHeight === 1) {
      context.putImageData(lastImage, 0, 0, x, y, w, h);
      return;
    }
    context.imageSmoothingEnabled = false;
    context.drawImage(picture, x, y, w, h, x * dotWidth, y * dotHeight, w * dotWidth, h * dotHeight);
  }

  // Whole device pixels a dot for a screen of `width` x `height` of them.
  function scaleCanvas(width, height) {
    const wide = Math.max(1, Math.floor(width / 720));
    const high = Math.max(1, Math.floor(height / 400));
    if (wide === dotWidth && high === dotHeight) return;
    dotWidth = wide;
    dotHeight = high;
    canvas.width = 720 * wide;
    canvas.height = 400 * high;
    if (lastImage) {
      pictureContext.putImageData(lastImage, 0, 0);
      enlarge(0, 0, 720, 400);
    }
    cursor.width = 9 * wide;
    cursor.height = 16 * high;
    cursorContext.imageSmoothingEnabled = false;
    cursorContext.drawImage(cursorCell, 0, 0, cursor.width, cursor.height);
  }

  // The cursor's cell over its place in the picture, and its blink in step.
  function placeCursor() {
    if (!cursorAt) return;
    const across = parseFloat(canvas.style.width) / 80;
    const down = parseFloat(canvas.style.height) / 25;
    cursor.style.left = `${parseFloat(canvas.style.left) + (cursorAt.column - 1) * across}px`;
    cursor.style.top = `${parseFloat(canvas.style.top) + (cursorAt.line - 1) * down}px`;
    cursor.style.width = `${across}px`;
    cursor.style.height = `${down}px`;
  }

  // A start time rather than a current time: a paused animation told to
  // play waits for the next frame before it runs, and would lag by that.
  function keepCursorInStep() {
    if (!cursorAt) return;
    blink.startTime = performance.now() - (cursorAt.phase + vornaPage.now() - cursorAt.since) % kCursorPeriod;
  }

  // With the text shown (the "Text" switch) the screen takes at most half
  // of what the panel leaves, and the text the rest, between them. Upright,
  // where the screen takes the width and leaves room under it, the screen's
  // words (what is asked, what is typed, the status) fill that room, large,
  // as with the switch.
  const kGlanceRoom = 96;  // CSS pixels under the screen for two lines at least
  function layOut() {
    const ratio = window.devicePixelRatio || 1;
    const withText = "words" in body.dataset;
    body.style.gridTemplateRows = "";
    body.style.gridTemplateColumns = "";
    delete body.dataset.glance;
    let best = null;
    for (const layout of ["below", "beside"]) {
      body.dataset.layout = layout;
      const region = display.getBoundingClientRect();
      // The panel's controls all on the screen, or this layout loses.
      const fits = panel.scrollHeight <= panel.clientHeight + 1 && panel.scrollWidth <= panel.clientWidth + 1 &&
                   panel.getBoundingClientRect().bottom <= document.documentElement.clientHeight + 1;
      const width = Math.floor(region.width * ratio + 0.01);
      const height = Math.floor(region.height * ratio + 0.01);
      const unit = Math.max(1, Math.min(Math.floor(width / 4), Math.floor(height / 3)));
      if (!best || fits && !best.fits || fits === best.fits && unit > best.unit) best = { layout, fits, width, height, unit };
    }
    body.dataset.layout = best.layout;
    const width = 4 * best.unit;
    const height = 3 * best.unit;
    let left = Math.max(0, Math.floor((best.width - width) / 2));
    let top = best.layout === "below" ? 0 : Math.max(0, Math.floor((best.height - height) / 2));
    const glance = !withText && best.layout === "below" && (best.height - height) / ratio >= kGlanceRoom;
    if (glance) body.dataset.glance = "";
    if ((withText || glance) && best.layout === "below") {
      body.style.gridTemplateRows = `${height / ratio}px minmax(0, 1fr) auto`;
    } else if (withText) {
      body.style.gridTemplateColumns = `${width / ratio}px minmax(0, 1fr) auto`;
      left = 0;
      top = 0;
    }
    canvas.style.width = `${width / ratio}px`;
    canvas.style.height = `${height / ratio}px`;
    canvas.style.left = `${left / ratio}px`;
    canvas.style.top = `${top / ratio}px`;
    scaleCanvas(width, height);
    placeCursor();
  }

  window.addEventListener("resize", layOut);
  // A new device pixel ratio (another screen, the browser's zoom) may come
  // without a new size.
  function watchRatio() {
    matchMedia(`(resolution: ${window.devicePixelRatio || 1}dppx)`).addEventListener("change", () => {
      layOut();
      watchRatio();
    }, { once: true });
  }
  watchRatio();
  layOut();

  // ---- The program's clock stands still while the page is out of sight
  // (another tab, a phone's screen off): it goes on where it was, as a
  // program that was stopped does.
  let hiddenSince = document.hidden ? performance.now() : null;
  let hiddenFor = 0;
  document.addEventListener("visibilitychange", () => {
    if (document.hidden && hiddenSince === null) {
      hiddenSince = performance.now();
    } else if (!document.hidden && hiddenSince !== null) {
      hiddenFor += performance.now() - hiddenSince;
      hiddenSince = null;
      // The blink ran on while the program's clock stood still.
      keepCursorInStep();
    }
  });

  // ---- Leaving the page while answers are typed into an open form asks
  // first; at any other time it does not.
  let atRisk = false;
  window.addEventListener("beforeunload", (event) => {
    if (!atRisk) return;
    event.preventDefault();
    event.returnValue = "";
  });

  // ---- The saved form: downloaded at once, offered again, and shared
  // where the browser can hand files to other apps (phones).
  let lastDownload = null;
  let shareable = null;

  // A File that this browser can share, or null. Some share sheets take
  // only known file types (Chrome: .txt among them, not .APP): the same
  // bytes then go as VORNA.APP.txt.
  function shareableFile(name, bytes) {
    if (typeof navigator.canShare !== "function" || typeof navigator.share !== "function") return null;
    for (const fileName of [name, `${name}.txt`]) {
      const file = new File([bytes], fileName, { type: "text/plain" });
      try {
        if (navigator.canShare({ files: [file] })) return file;
      } catch {
        return null;
      }
    }
    return null;
  }

  share.addEventListener("click", () => {
    if (!shareable) return;
    // Cancelling the share sheet is no fault; nothing else is to be said.
    navigator.share({ files: [shareable], title: shareable.name }).catch(() => {}).finally(focusProgram);
  });

  // ---- The screen in words, beside the canvas: a text layer that screen
  // readers and braille displays read (and the "Text" switch shows), the
  // canvas labelled with what it shows, and the two places that take the
  // keys: the menu's list box, its active item the bar's (also the words
  // of the program's start and end), and the textarea, labelled with the
  // question it answers and holding the whole answer on one line. The
  // program tells the page what it shows as it shows it (the say... calls
  // below); the page keeps that and changes the document only once the
  // program sleeps, so that a run of keys changes it once and nothing
  // changes while the meaning stays.
  //
  // What is new is said once, whole, where nothing cuts it off: a screen
  // reader breaks off what it says at each key's echo and at each new
  // announcement. So news waits until the program waits for a key (and a
  // refusal until typing pauses), and goes out as one announcement, as the
  // description of what has the focus: of the item or the field that the
  // focus moves to, which a screen reader says with it, or, new, of the
  // one that has it, which it says as it changes (through a live region
  // only while a control of the page has the focus). Typed characters are
  // not announced: the textarea holds them, and a screen reader echoes
  // them.

  const wordsLayer = document.getElementById("words");
  const textSwitch = document.getElementById("text-switch");
  const said = document.getElementById("said");
  // The textarea's and the list box's items' descriptions, each in two
  // elements by turns: a description that points somewhere new is one that
  // every browser tells of as changed.
  const abouts = [document.getElementById("typing-about"), document.getElementById("typing-about-2")];
  const newsLines = [document.getElementById("news"), document.getElementById("news-2")];
  const shown = {
    where: document.getElementById("words-where"),
    menu: document.getElementById("words-menu"),
    place: document.getElementById("words-place"),
    question: document.getElementById("words-question"),
    answer: document.getElementById("words-answer"),
    status: document.getElementById("words-status"),
    error: document.getElementById("words-error"),
    closing: document.getElementById("words-closing"),
    help: document.getElementById("words-help"),
  };

  const kLeaveHelp = "Tab leaves the program for the page's controls; Shift+Tab comes back.";
  const kRunningHelp =
    "Keys go to the program. In the menu, Up and Down move the bar, Enter opens the form under it, and Esc " +
    "leaves. In a form, type each answer and press Enter; Backspace rubs out the last character; Esc asks " +
    "whether to quit the form. Tab leaves the program for the page's controls; Shift+Tab, or a click on the " +
    "screen, goes back to the program.";
  const kEndedHelp = "Any key runs the program again; Tab goes to the page's controls.";
  const kQuitHelp = "y or Esc quits this form without saving it; any other key goes back to the question.";
  const kEmptyRefusal = "An answer cannot be empty: type at least one character.";
  // How long typing must pause before a refusal is said.
  const kTypingPauseMillis = 500;
  // How long after the page has the focus back its words are said again:
  // after the screen reader has said the window it came back to.
  const kBackMillis = 700;
  // How long a description changed before the focus moves is given to
  // reach assistive technology first (Firefox takes the longest).
  const kDescribedMillis = 100;

  // What the program shows now, as it told it.
  const freshWords = () => ({
    phase: "opening", item: 0, place: "", names: [], heading: "", number: 0, count: 0, maxLength: 0,
    question: "", fieldOpen: false, answer: "", status: "", quitAsked: false, error: "", closing: [], status255: false,
  });
  let words = freshWords();
  // What is to be said next, and whether the document is behind.
  let news = [];
  let wordsDue = false;
  // The first words of a visit say how to leave (see the focusin listener).
  let helpDue = true;
  let newsTimer = null;

  // News to say. Of news of one kind that comes before the page had a
  // moment to say it only the last counts (the same refusal twice: once).
  function tell(kind, text) {
    if (news.length && news[news.length - 1].kind === kind && kind !== "status") news.pop();
    news.push({ kind, text });
    wordsDue = true;
  }

  // A screen reader takes words that are the same as the last ones for a
  // repeat and drops them: the same words said again end in a no-break
  // space, every other time.
  const toldAgain = (last, text) => (last === text ? `${text}\u00a0` : text);

  // Describes `element` by `text` in the one of `pair` it does not point at
  // now (nothing for no text). A browser tells assistive technology of the
  // change with its next frame (Chromium only where the change is laid
  // out): one is asked for.
  function describe(element, pair, text) {
    if (!text) {
      element.removeAttribute("aria-describedby");
      return;
    }
    const spare = pair[0].id === element.getAttribute("aria-describedby") ? pair[1] : pair[0];
    spare.textContent = toldAgain(descriptionOf(element), text);
    element.setAttribute("aria-describedby", spare.id);
    // Firefox tells of a new description of the field only with a change of
    // the field's own (its name, which a screen reader does not say as it
    // changes): a no-break space at its end, every other time.
    if (element === typing) {
      const name = typing.getAttribute("aria-label") ?? "";
      typing.setAttribute("aria-label", name.endsWith("\u00a0") ? name.slice(0, -1) : `${name}\u00a0`);
    }
    requestAnimationFrame(() => {});
  }
  const descriptionOf = (element) => document.getElementById(element?.getAttribute("aria-describedby") || "")?.textContent || "";

  let lastAnnounced = "";
  function announce(region, text) {
    if (!text) {
      region.replaceChildren();
      return;
    }
    const line = document.createElement("p");
    line.textContent = toldAgain(lastAnnounced, text);
    lastAnnounced = line.textContent;
    region.replaceChildren(line);
  }

  // The news, with how to leave first in a visit, as one text; it is said
  // once, so it is dropped here.
  function takeNews() {
    // Where the saved form went, after the status messages of its save.
    const ordered = [...news.filter((n) => n.kind !== "saved"), ...news.filter((n) => n.kind === "saved")];
    const parts = [...(helpDue ? [kLeaveHelp] : []), ...ordered.map((n) => n.text)];
    news = [];
    helpDue = false;
    return parts.join(" ");
  }

  // Only the active item is described, by the news it carries (or by
  // nothing). An item's description changes only while it is not the one
  // a screen reader is on, or to be said.
  function describeItem(option, text) {
    for (const other of menu.children) if (other !== option) other.removeAttribute("aria-describedby");
    if (option) describe(option, newsLines, text);
  }

  // The words the focus carries as it moves to `element` (the textarea, or
  // the list box and its active item): a screen reader says them with it
  // (the textarea's with the question's place). Words put in place while
  // the focus is away are not heard yet, and go along (`unheard`).
  let unheard = "";
  function carry(element) {
    if (words.phase === "opening") return;
    // The field's label says its question.
    if (element === typing) news = news.filter((n) => n.kind !== "question");
    const text = [unheard, takeNews()].filter((t) => t).join(" ");
    unheard = away() ? text : "";
    if (element === typing) {
      describe(typing, abouts, [text, words.fieldOpen ? `Question ${words.number} of ${words.count}.` : ""].filter((t) => t).join(" "));
    } else if (!text) {
      describeItem(activeOption(), "");
    } else {
      renew(activeOption(), text);
    }
  }

  // Puts a new item in the place of the active `old` one, described by
  // `text` from the start: one that a screen reader on the list box says
  // anew, and a description that does not change just before the focus
  // comes (which would be said twice).
  function renew(old, text) {
    if (!old || !text) return;
    const option = old.cloneNode(true);
    option.id = old.id.endsWith("-again") ? old.id.slice(0, -6) : `${old.id}-again`;
    describeItem(null, "");
    const spare = newsLines.find((line) => line.id !== old.getAttribute("aria-describedby"));
    spare.textContent = text;
    option.setAttribute("aria-describedby", spare.id);
    old.replaceWith(option);
    menu.setAttribute("aria-activedescendant", option.id);
  }
  // Whether the focus is out of the program: on a control, or in another
  // window or a panel of the browser's.
  const away = () => !document.hasFocus() || !inProgram(document.activeElement);

  function setText(element, text) {
    if (element.textContent !== text) element.textContent = text;
    element.hidden = !text;
  }

  // The closing lines as paragraphs: the picture's lines run on.
  function paragraphs(lines) {
    const out = [];
    let current = [];
    for (const line of [...lines, ""]) {
      if (line) {
        current.push(line);
      } else if (current.length) {
        out.push(current.join(" "));
        current = [];
      }
    }
    return out;
  }

  // What the canvas shows, in a sentence or two.
  function screenLabel() {
    const w = words;
    if (w.phase === "opening") return "The Vorna Apply Generator starts: the screen brightens and its menu slides in.";
    if (w.phase === "menu") return `The main menu, the bar on ${w.place}.`;
    if (w.phase === "form") {
      // Not what is typed: the textarea holds that, and the label changes
      // only as the questions do.
      let label = `${w.heading} Question ${w.number} of ${w.count}: ${w.question}`;
      if (w.status) label += ` ${w.status}`;
      if (w.error) label += ` ${w.error}`;
      return label;
    }
    if (w.closing.length) return `The closing screen: ${paragraphs(w.closing).join(" ")}`;
    return endedWords();
  }

  // How the run ended, in a sentence; `brief`: without the error's report,
  // which the news says.
  function endedWords(brief = false) {
    if (words.error) return brief ? "The program stopped." : `The program stopped: ${words.error}`;
    return words.status255 ? "The program stopped: Ctrl+C broke it off." : "The program has ended.";
  }

  // The list box's items: the menu's, or the one line of the start or the
  // end; each has an id of its own, so that a new one is said.
  function menuItems() {
    const w = words;
    if (w.phase === "menu" || (w.phase === "form" && w.names.length)) {
      return { label: "Main menu", items: w.names.map((name, i) => ({ id: `menu-item-${i + 1}`, name })), active: w.item - 1 };
    }
    if (w.phase === "opening" || w.phase === "form") {
      return { label: "Vorna Apply Generator", items: [{ id: "menu-starting", name: "The program is starting." }], active: 0 };
    }
    return { label: "Vorna Apply Generator", items: [{ id: "menu-ended", name: endedWords(true) }], active: 0 };
  }
  const activeOption = () => document.getElementById(menu.getAttribute("aria-activedescendant") || "");

  function showMenu() {
    const { label, items, active } = menuItems();
    if (menu.getAttribute("aria-label") !== label) menu.setAttribute("aria-label", label);
    const now = [...menu.children];
    // (An item put anew in its place to carry news keeps its id but for
    // the "-again" at its end.)
    const same = (option, i) => option.id.replace(/-again$/, "") === items[i].id;
    if (now.length !== items.length || now.some((option, i) => !same(option, i))) {
      menu.replaceChildren(...items.map(({ id, name }) => {
        const option = document.createElement("div");
        option.id = id;
        option.setAttribute("role", "option");
        option.textContent = name;
        return option;
      }));
      // New items are said as they come where the list box has the focus:
      // the active one with the news.
      if (document.activeElement === menu && words.phase !== "opening") describeItem(menu.children[active], takeNews());
    }
    [...menu.children].forEach((option, i) => {
      if (option.textContent !== items[i].name) option.textContent = items[i].name;
    });
    const id = menu.children[active].id;
    if (menu.getAttribute("aria-activedescendant") !== id) {
      // What the last item carried was said with it.
      for (const other of menu.children) if (other.id !== id) other.removeAttribute("aria-describedby");
      menu.setAttribute("aria-activedescendant", id);
    }
  }

  // The keys go where the program takes them: the textarea while a field
  // waits, the list box otherwise; the focus moves along, with the news,
  // unless a control has it.
  let movingTo = null;
  function followFocus() {
    const target = programTarget();
    typing.tabIndex = target === typing ? 0 : -1;
    menu.tabIndex = target === menu ? 0 : -1;
    if (!focusInProgram() || document.activeElement === target || movingTo === target) return;
    carry(target);
    // The description goes to assistive technology with a frame; the focus
    // follows after it, or it would be said twice.
    movingTo = target;
    requestAnimationFrame(() => setTimeout(() => {
      movingTo = null;
      if (programTarget() === target && focusInProgram() && document.activeElement !== target) {
        target.focus({ preventScroll: true });
      }
      if (!formOpen && document.activeElement !== typing) typing.setAttribute("aria-hidden", "true");
    }, kDescribedMillis));
  }

  // Puts what the program told into the document; with `deliver`, says
  // what is new as well (the program waits for a key).
  function showWords({ deliver = false } = {}) {
    if (wordsDue) {
      wordsDue = false;
      const w = words;
      const inForm = w.phase === "form";
      setText(shown.where, w.phase === "menu" ? "Main menu" : inForm ? w.heading : w.phase === "closing" ? "The closing screen" :
                           w.phase === "ended" ? "The program has ended." : "The program is starting.");
      if (w.phase === "menu") {
        if (shown.menu.children.length !== w.names.length) {
          shown.menu.replaceChildren(...w.names.map((name) => {
            const item = document.createElement("li");
            item.textContent = name;
            return item;
          }));
        }
        [...shown.menu.children].forEach((item, i) => {
          if (i + 1 === w.item) item.setAttribute("aria-current", "true");
          else item.removeAttribute("aria-current");
        });
      }
      shown.menu.hidden = w.phase !== "menu";
      setText(shown.place, inForm ? `Question ${w.number} of ${w.count}` : "");
      setText(shown.question, inForm ? w.question : "");
      setText(shown.answer, inForm ? (w.answer ? `Typed so far: ${w.answer}` : "Nothing typed yet.") : "");
      setText(shown.status, w.status);
      setText(shown.error, w.error);
      const closing = paragraphs(w.closing);
      if (shown.closing.children.length !== closing.length) {
        shown.closing.replaceChildren(...closing.map((text) => {
          const p = document.createElement("p");
          p.textContent = text;
          return p;
        }));
      }
      shown.closing.hidden = !closing.length;
      setText(shown.help, w.phase === "ended" ? `The program has ended. ${kEndedHelp}` : w.quitAsked ? kQuitHelp : kRunningHelp);
      // The textarea is out of sight: the picture shows its question.
      if (!w.question) typing.removeAttribute("aria-label");
      else if ((typing.getAttribute("aria-label") || "").trimEnd() !== w.question) typing.setAttribute("aria-label", w.question);
      const label = screenLabel();
      if (canvas.getAttribute("aria-label") !== label) canvas.setAttribute("aria-label", label);
      showMenu();
    }
    followFocus();
    if (deliver) deliverNews();
  }

  // The news not said with the focus: the description of what has it
  // changes, or, while a control has it, the live region says it; a
  // refusal once typing pauses, the rest now.
  function deliverNews() {
    clearTimeout(newsTimer);
    newsTimer = null;
    if (!news.length) return;
    const wait = lastKeyAt + kTypingPauseMillis - performance.now();
    if (wait > 0 && news.every((n) => n.kind === "refusal")) {
      newsTimer = setTimeout(deliverNews, wait);
      return;
    }
    const active = document.activeElement;
    if (active === typing) {
      describe(typing, abouts, takeNews());
    } else if (active === menu && activeOption()) {
      describeItem(activeOption(), takeNews());
    } else {
      announce(said, news.map((n) => n.text).join(" "));
      news = [];
    }
  }

  // A character as a refusal names it: itself and its code point, or the
  // code point alone for one that does not show (controls, format marks).
  function named(c) {
    const point = `U+${c.codePointAt(0).toString(16).toUpperCase().padStart(4, "0")}`;
    return /\p{C}/u.test(c) ? point : `${c} (${point})`;
  }

  // Enter on an empty answer does nothing in the program (it waits for at
  // least one character), which the picture does not explain: the page
  // says why. The words are as the program last told them, before it
  // reads this key.
  function checkEnter() {
    const w = words;
    if (w.phase === "form" && w.fieldOpen && !w.quitAsked && w.answer === "") tell("refusal", kEmptyRefusal);
  }

  // Once every key typed has reached the program: characters the textarea
  // has and the answer has not were not taken (the field was full, or code
  // page 437 has no such character). The textarea is put back to the
  // answer, and the page says why, which the picture does not.
  function checkTaken() {
    const w = words;
    if (w.phase !== "form" || w.quitAsked || composing) return;
    const typed = typing.value;
    if (typed === w.answer) return;
    const left = [];
    const answer = Array.from(w.answer);
    let j = 0;
    for (const c of typed) {
      if (j < answer.length && c === answer[j]) j++;
      else left.push(c);
    }
    // Not the answer with characters more: the textarea was emptied by a
    // key that is not typing, and the answer stands as it is.
    if (j < answer.length || !left.length) return;
    setTyping(w.answer);
    tell("refusal", answer.length >= w.maxLength ?
      `The answer is full: this question takes at most ${w.maxLength} characters.` :
      `The character ${named(left[0])} cannot be typed into a form.`);
  }

  const textShown = () => "words" in body.dataset;
  function showText(on) {
    if (on) body.dataset.words = "";
    else delete body.dataset.words;
    textSwitch.setAttribute("aria-pressed", String(on));
    // On the screen the text scrolls, with the keys as well.
    if (on) wordsLayer.tabIndex = 0;
    else wordsLayer.removeAttribute("tabindex");
    try {
      localStorage.setItem("vorna-text", on ? "on" : "off");
    } catch {
      // Kept for this visit only.
    }
    layOut();
  }
  textSwitch.addEventListener("click", () => showText(!textShown()));
  try {
    if (localStorage.getItem("vorna-text") === "on") showText(true);
  } catch {
    // No storage: the text starts hidden.
  }

  return {
    // Milliseconds the page has been in sight.
    now() {
      const now = performance.now();
      return now - hiddenFor - (hiddenSince === null ? 0 : now - hiddenSince);
    },

    // For the tests and tests/web/page-figures.js: how many frames were
    // drawn and when the last one was, how many dots they drew, how many
    // keys were dropped past the bound.
    framesShown: 0,
    lastShownAt: 0,
    dotsDrawn: 0,
    get droppedInputs() { return dropped; },
    // The picture as it shows now, enlarged by whole dots (before the
    // browser smooths it): the canvas, with the cursor's cell over it in
    // the half of its blink where it shows.
    shownPixels() {
      const shown = context.getImageData(0, 0, canvas.width, canvas.height);
      if (this.cursorOn()) {
        const cell = cursorContext.getImageData(0, 0, cursor.width, cursor.height).data;
        const left = (cursorAt.column - 1) * cursor.width, top = (cursorAt.line - 1) * cursor.height;
        for (let y = 0; y < cursor.height; y++) {
          shown.data.set(cell.subarray(y * cursor.width * 4, (y + 1) * cursor.width * 4), ((top + y) * canvas.width + left) * 4);
        }
      }
      return shown;
    },
    // Whether the cursor's cell that the browser blinks shows now (null: the
    // program draws the cursor itself), and when the run started, in the
    // page's own time.
    cursorOn() {
      return cursorAt ? (performance.now() - blink.startTime) % kCursorPeriod < kCursorPeriod / 2 : null;
    },
    runStartedAt: 0,
    get typingText() { return typing.value; },

    // The changed parts of the picture: `spans` holds each line's first and
    // last changed column (first > last: none); lines with the same span
    // one under the other go as one rectangle.
    show(pixels, width, height, spans) {
      const image = new ImageData(pixels, width, height);
      lastImage = image;
      const lines = spans.length / 2;
      const cellHeight = height / lines;
      const cellWidth = width / 80;
      for (let line = 0; line < lines;) {
        const first = spans[line * 2];
        const last = spans[line * 2 + 1];
        let end = line + 1;
        while (end < lines && spans[end * 2] === first && spans[end * 2 + 1] === last) end++;
        if (first <= last) {
          const x = first * cellWidth;
          const y = line * cellHeight;
          const w = (last - first + 1) * cellWidth;
          const h = (end - line) * cellHeight;
          if (dotWidth !== 1 || dotHeight !== 1) pictureContext.putImageData(image, 0, 0, x, y, w, h);
          enlarge(x, y, w, h);
          this.dotsDrawn += w * h;
        }
        line = end;
      }
      this.framesShown++;
      this.lastShownAt = performance.now();
      if (!body.dataset.firstFrame) {
        body.dataset.firstFrame = performance.now().toFixed(1);
        loading.hidden = true;
        keepForOffline();
      }
    },

    takeInput() {
      const input = take();
      if (input === null) checkTaken();
      return input;
    },

    inputWaiting() {
      return breakPending || head < inputs.length;
    },

    takeBreak() {
      const pending = breakPending;
      breakPending = false;
      return pending;
    },

    waitForInput(millis, awaitingKey) {
      // With input waiting the program goes on at once, in this task.
      if (this.inputWaiting()) return Promise.resolve();
      showWords({ deliver: awaitingKey });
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
      shareable = shareableFile(name, bytes);
      share.hidden = !shareable;
      const time = new Date().toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" });
      note.textContent = `${name} saved at ${time} and downloaded.`;
      note.hidden = false;
      tell("saved", `${name} saved and downloaded to your downloads folder.`);
      layOut();
      saved.click();
    },

    form(open, risk) {
      atRisk = risk;
      if (open === formOpen) return;
      formOpen = open;
      resetTyping();
      // While it takes answers the textarea is there for assistive
      // technology too, labelled with the question; the focus moves to it
      // once the program waits for the answer (showWords).
      // (Hidden once the focus has left it, or a screen reader would find
      // the focus gone.)
      if (open) typing.removeAttribute("aria-hidden");
      wordsDue = true;
    },

    // What the program shows, told as it shows it (web.cpp says when).
    sayMenu(item, place, names) {
      // The list box's item says it.
      Object.assign(words, { phase: "menu", item, place, names, status: "", heading: "", question: "", fieldOpen: false,
                             answer: "", quitAsked: false });
      wordsDue = true;
    },
    sayForm(heading) {
      Object.assign(words, { phase: "form", heading, status: "", error: "", answer: "", quitAsked: false });
      tell("form", heading);
    },
    sayQuestion(number, count, maxLength, question) {
      Object.assign(words, { number, count, maxLength, question, fieldOpen: true, answer: "", quitAsked: false });
      tell("question", `${question} Question ${number} of ${count}.`);
      // Keys typed ahead for this answer stay in the textarea.
      if (head === inputs.length) resetTyping();
    },
    sayAnswer(text) {
      words.answer = text;
      wordsDue = true;
    },
    sayStatus(message) {
      Object.assign(words, { status: message, fieldOpen: false });
      tell("status", message);
    },
    sayQuitAsked(question) {
      words.quitAsked = true;
      words.status = question;
      tell("quit", `${question} ${kQuitHelp}`);
    },
    sayQuitAnswered(quit, answer) {
      words.quitAsked = false;
      if (quit) {
        words.status = answer;
        tell("status", answer);
        return;
      }
      // The status line is blank again, and the field waits as it was:
      // the textarea holds its answer again.
      words.status = "";
      tell("status", `${answer}. ${words.question}`);
      if (head === inputs.length && !composing) setTyping(words.answer);
    },
    sayFormClosed(saved, what) {
      Object.assign(words, { quitAsked: false, fieldOpen: false });
      if (!saved) tell("closed", what);
    },
    sayRuntimeError(report) {
      words.error = report;
      tell("error", report);
    },
    sayClosing(lines) {
      words.phase = "closing";
      words.closing = lines;
      tell("closing", paragraphs(lines).join(" "));
    },

    showCursor(pixels, column, line, phase) {
      cursorCellContext.putImageData(new ImageData(new Uint8ClampedArray(pixels), 9, 16), 0, 0);
      cursorContext.imageSmoothingEnabled = false;
      cursorContext.drawImage(cursorCell, 0, 0, cursor.width, cursor.height);
      cursorAt = { column, line, phase, since: this.now() };
      placeCursor();
      cursor.hidden = false;
      keepCursorInStep();
    },

    hideCursor() {
      cursorAt = null;
      cursor.hidden = true;
      blink.pause();
    },

    // The focus to the program as the page opens, and the list box's first
    // item, for a screen reader that looks there as the page's load ends.
    startFocus() {
      showMenu();
      focusProgram();
    },

    runStarted() {
      words = freshWords();
      news = [];
      clearTimeout(newsTimer);
      announce(said, "");
      wordsDue = true;
      this.runStartedAt = this.now();
      body.dataset.state = "running";
      again.hidden = true;
      this.form(false, false);
      layOut();
    },

    runEnded(status) {
      words.phase = "ended";
      words.quitAsked = false;
      words.status255 = status === 255;
      tell("ended", kEndedHelp);
      body.dataset.state = "ended";
      body.dataset.status = status;
      again.hidden = false;
      this.form(false, false);
      layOut();
    },
  };
})();

// Words in place of the screen where the program cannot run, or stops: the
// parts of `words` alternate between text and a command to type. Where it
// never ran (`ran` false) the screen and the controls go, as they would do
// nothing; where it stopped, its last screen stays, without the keys.
function tellProblem(ran, ...words) {
  const problem = document.getElementById("problem");
  if (!problem.hidden) return;
  words.forEach((word, i) => {
    if (i % 2 === 0) {
      problem.append(word);
    } else {
      const code = document.createElement("code");
      code.textContent = word;
      problem.append(code);
    }
  });
  problem.hidden = false;
  document.getElementById("loading").hidden = true;
  document.body.dataset.state = ran ? "stopped" : "unable";
}

// A fault as its own words give it, less the wrapping each layer that
// passed it on put around it ("Uncaught RuntimeError: Aborted(...)") and
// the compiler's advice to its own developers.
function faultWords(what) {
  let why = String(what && what.message !== undefined ? what.message : what)
    .replace(/ Build with -s ASSERTIONS=1 for more info\./g, "").trim();
  for (let last = ""; last !== why;) {
    last = why;
    why = why.replace(/^(Uncaught )?(RuntimeError|Error): /, "").replace(/^Aborted\((.*)\)$/s, "$1").trim();
  }
  return why;
}

// The program's code, vorna-apply.wasm, fetched once and compiled as it
// streams in where the server says what it is (application/wasm), from
// the same download otherwise: a server without the type (busybox httpd)
// costs no second download. A file that cannot be had is said in words.
async function loadProgramCode(imports) {
  let response;
  try {
    response = await fetch("vorna-apply.wasm", { credentials: "same-origin" });
  } catch {
    throw new Error("its file vorna-apply.wasm could not be loaded (the network or the server did not answer)");
  }
  if (!response.ok) {
    throw new Error(`its file vorna-apply.wasm could not be loaded (the server answered ` +
                    `${response.status}${response.statusText ? ` ${response.statusText}` : ""})`);
  }
  const type = (response.headers.get("Content-Type") || "").split(";")[0].trim().toLowerCase();
  if (type === "application/wasm" && typeof WebAssembly.instantiateStreaming === "function") {
    const spare = response.clone();
    try {
      return (await WebAssembly.instantiateStreaming(response, imports)).instance;
    } catch {
      response = spare;
    }
  }
  try {
    return (await WebAssembly.instantiate(await response.arrayBuffer(), imports)).instance;
  } catch (error) {
    throw new Error(`its file vorna-apply.wasm is damaged or of another version of the page (${faultWords(error)})`);
  }
}

// After one visit the page opens without a network too. The worker is
// registered once the program runs: what the page loaded is then in the
// browser's cache, where the worker takes it from, and it takes no network
// from the page's own start.
function keepForOffline() {
  if ("serviceWorker" in navigator && window.isSecureContext) {
    navigator.serviceWorker.register("service-worker.js", { updateViaCache: "none" }).catch(() => {});
  }
}

// The program loads only where it can run: served over http(s), to a
// browser with WebAssembly.
function startProgram() {
  if (location.protocol === "file:") {
    tellProblem(false, "Opened as a file, the page cannot load its program: browsers load it only over http. " +
                "Serve this folder, for instance with ", "python3 -m http.server --bind 127.0.0.1 8000",
                " run in it, and open http://127.0.0.1:8000/ instead.");
    return;
  }
  if (typeof WebAssembly !== "object" || typeof WebAssembly.instantiate !== "function") {
    tellProblem(false, "This browser runs no WebAssembly (it may be turned off), and the Vorna Apply Generator is " +
                "a WebAssembly program. Open the page in a browser that has it, or turn it on.");
    return;
  }
  const fault = (what) => {
    const why = faultWords(what);
    if (document.body.dataset.firstFrame) {
      tellProblem(true, `The program stopped: ${why}. Reload the page to start it again.`);
    } else {
      tellProblem(false, `The Vorna Apply Generator could not start: ${why}. Reload the page to try again.`);
    }
  };
  window.addEventListener("error", (event) => fault(event.error || event.message));
  window.addEventListener("unhandledrejection", (event) => fault(event.reason));
  // The program's script reads this for how to get its code.
  window.Module = {
    instantiateWasm(imports, receive) {
      loadProgramCode(imports).then((instance) => receive(instance), fault);
      return {};
    },
  };
  const script = document.createElement("script");
  script.src = "vorna-apply.js";
  script.addEventListener("error", () => tellProblem(false, "The Vorna Apply Generator could not start: its file " +
                                                     "vorna-apply.js could not be loaded. Reload the page to try again."));
  document.body.append(script);
}

startProgram();
// Keys go to the program from the start: the list box, whose first item
// says it starts (a screen reader takes the keys there by itself, and does
// not start reading the page aloud).
vornaPage.startFocus();
