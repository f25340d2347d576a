// What the program shows and asks, told as text while it happens, for a host
// that presents the program without its picture: a line mode for screen
// readers and braille displays, a text layer beside a canvas. The program's
// own routines tell it (the menu, the form run, the field reader, the status
// line, the save and the close-down), so a listener never reads the picture
// and never keeps a copy of the program's tables. The picture is drawn as
// always: with a listener or without, the frames, their times and the file
// are the same, and with none nothing is told at all.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

struct FormSpec;

// Contract for every method:
// - Texts are code page 437, as the program shows them (cp437::ToUtf8 gives
//   each code's glyph), and live only for the call.
// - Calls come from the program's one thread while it shows the thing, and
//   always before it next reads a key: a host that answers for the user
//   knows what is asked when its AwaitKey is called.
// - A listener must not call into the program, the console or the machine,
//   and must not throw. One that cannot pass something on (its output has
//   gone) keeps that to itself and ends the run from its host's next
//   Present, Idle or AwaitKey.
// Methods a listener does not need can stay as they are: they do nothing.
class NarrationListener {
 public:
  virtual ~NarrationListener() = default;

  // The menu's bar is on MenuItems[item], 1-kMenuItems: the menu opened, the
  // bar moved, or a form run came back. The menu reads its keys after this.
  virtual void MenuBarOn(int /*item*/) {}
  // `form` is on the screen; its fields follow, in order.
  virtual void FormOpened(const FormSpec& /*form*/) {}
  // form.fields[index] waits for its answer, empty (its screenLabel and
  // maxLength say what is asked). The field reader reads its keys after this.
  virtual void FieldOpened(const FormSpec& /*form*/, std::size_t /*index*/) {}
  // The answer being typed is now `text`: a character went in or was
  // rubbed out.
  virtual void AnswerChanged(std::string_view /*text*/) {}
  // A message fades in on the status line: "Saving VORNA.APP...", "Done!"
  // (field_reader.h names them). The quit question and its answer are told
  // by the two calls below instead.
  virtual void StatusShown(std::string_view /*message*/) {}
  // Escape was pressed in a field: `question` ("Quit (y/n)? ") fades in on
  // the status line, and the field reader reads the one key that answers
  // it next.
  virtual void QuitAsked(std::string_view /*question*/) {}
  // The key read answered it; `answer` ("Yes", "No") fades in. With `quit`
  // the form run ends unsaved (FormClosed follows); without, the same field
  // waits again, its answer as it was.
  virtual void QuitAnswered(bool /*quit*/, std::string_view /*answer*/) {}
  // The form run is over: saved as VORNA.APP, or abandoned with nothing
  // written. The menu comes back next.
  virtual void FormClosed(const FormSpec& /*form*/, bool /*saved*/) {}
  // The save failed: the run-time error report, without its line break.
  // The run ends next, with the report's error number as its status.
  virtual void RuntimeErrorShown(std::string_view /*report*/) {}
  // The closing picture stands: its instructions, line by line in order, an
  // empty line where the picture leaves one between them.
  virtual void ClosingShown(std::span<const std::string_view> /*lines*/) {}
};

// The listener of the current run, or null. RunProgram sets it as a run
// starts and clears it when the run ends.
extern NarrationListener* Narration;
