// The line editor every form answer is typed with, and the status line on
// which the program speaks to the applicant (line 23, column 1).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// 1 once the applicant has confirmed quitting at a field's question; the
// form run clears it when a form opens and tests it after every field.
extern std::uint8_t QuitRequested;

// The messages of the status line.
inline constexpr std::string_view QUIT_QUESTION = "Quit (y/n)? ";
inline constexpr std::string_view QUIT_CONFIRMED = "Yes";
inline constexpr std::string_view QUIT_DECLINED = "No";
inline constexpr std::string_view SAVING_MESSAGE = "Saving VORNA.APP...";
inline constexpr std::string_view DONE_MESSAGE = "Done!";

inline constexpr int kStatusLine = 23;

// The codes the field reader takes into an answer: the others are keys to
// it (Enter, Escape, Backspace) or ignored (1-14).
constexpr bool FieldTakes(std::uint8_t code) { return code > 14 && code != 27; }

// Reads one answer at the cursor, in the current attribute, echoing what is
// typed: at most maxLength characters, at least one before Enter finishes.
// Escape asks whether to quit; a confirmed quit returns with QuitRequested
// set and no text.
std::string ReadField(std::int16_t maxLength);

// Fades a message in on the status line: dark grey, light grey, white;
// it ends white after 90 ms. The callers tell the narration what it
// means.
void PulseStatus(std::string_view message);
// Fades a message in and out again; it ends dark grey after 140 ms.
void PulseStatusInOut(std::string_view message);
// Blanks the status line in the current attribute.
void ClearStatus();
