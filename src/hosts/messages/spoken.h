// What the program shows, in words, for a reader who has no picture: the
// line mode's lines and the page's text layer beside its canvas say the
// same things in the same words. Every text comes from the program's own
// tables (menu items, form fields, status messages, closing instructions)
// and goes out as UTF-8, without the blanks the pictures pad and spread
// their words with.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

struct FieldSpec;
struct FormSpec;

namespace hosts {

// `text` without the blanks before and after it.
std::string_view Trimmed(std::string_view text);

// A text of the program (code page 437) as UTF-8, without blanks before or
// after it: "Quit (y/n)? " is "Quit (y/n)?".
std::string Spoken(std::string_view text);

// Menu item 1-kMenuItems by its label: "Apply as a Coder".
std::string MenuItemName(int item);
// The same with its place in the menu: "Apply as a Coder, 2 of 4".
std::string MenuItemPlace(int item);

// The form and how many questions it asks: "Apply as a Coder: 8 questions."
std::string FormHeading(const FormSpec& form);

// A field's question with its limit: "Your handle:" is asked as
// "Your handle (at most 25 characters):".
std::string Question(const FieldSpec& field);

// After a quit: what became of the form.
inline constexpr std::string_view kFormAbandoned = "Form abandoned: nothing was saved, and VORNA.APP is as it was.";

// The closing instructions, line by line (an empty line between the
// paragraphs, as the picture has it), each with its runs of blanks as one:
// the picture spreads its words over the screen's width, which a braille
// line or a voice has no use for.
std::vector<std::string> ClosingWords(std::span<const std::string_view> lines);

}  // namespace hosts
