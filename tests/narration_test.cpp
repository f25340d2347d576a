// What the program tells a listener while it runs: the menu's bar, each form
// and field as it opens, the answer as it is typed, the status messages, the
// quit question and its answer, the end of a form run, a failed save and the
// closing instructions; and that
// telling it changes nothing the picture shows, nor when.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/form_run.h"
#include "app/narration.h"
#include "harness.h"
#include "pictures/pictures.h"

namespace {

using harness::RunKeys;
using harness::ScratchDirectory;

// Every call, as one line of text.
class RecordingListener : public NarrationListener {
 public:
  void MenuBarOn(int item) override { Add("bar " + std::to_string(item)); }
  void FormOpened(const FormSpec& form) override { Add("form " + std::string(form.headerLine)); }
  void FieldOpened(const FormSpec& form, std::size_t index) override {
    const FieldSpec& field = form.fields[index];
    Add("field " + std::string(field.screenLabel) + " " + std::to_string(field.maxLength));
  }
  void AnswerChanged(std::string_view text) override { Add("answer " + std::string(text)); }
  void StatusShown(std::string_view message) override { Add("status " + std::string(message)); }
  void QuitAsked(std::string_view question) override { Add("quit asked " + std::string(question)); }
  void QuitAnswered(bool quit, std::string_view answer) override {
    Add(std::string(quit ? "quit " : "go on ") + std::string(answer));
  }
  void FormClosed(const FormSpec&, bool saved) override { Add(saved ? "saved" : "abandoned"); }
  void RuntimeErrorShown(std::string_view report) override { Add("error " + std::string(report)); }
  void ClosingShown(std::span<const std::string_view> lines) override {
    for (std::string_view line : lines) Add("closing " + std::string(line));
  }
  std::vector<std::string> calls;

 private:
  void Add(std::string call) { calls.push_back(std::move(call)); }
};

std::vector<std::string> ClosingCalls() {
  std::vector<std::string> out;
  for (std::string_view line : ClosingInstructions) out.push_back("closing " + std::string(line));
  return out;
}

std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(Narration, TellsTheMenuFieldsAnswersStatusAndClosingInOrder) {
  ScratchDirectory dir;
  RecordingListener listener;
  // The bar moves down and back; in the coder's form the handle is typed
  // with a mistake mended, a quit is declined, one is confirmed; then the
  // artist's form is answered in full and saved.
  std::string artist = "<Up><Up><Down><Enter>";
  for (int i = 0; i < 8; ++i) artist += "x<Enter>";
  auto run = RunKeys("<Down><Up><Down><Enter>Zw<Backspace>e<Enter><Esc>n<Esc>y" + artist + "<Esc>", &listener);
  ASSERT_EQ(run.status, 0);
  std::vector<std::string> expected = {
      "bar 1", "bar 2", "bar 1", "bar 2",
      "form  You are applying as a coder!",
      "field Your handle: 25", "answer Z", "answer Zw", "answer Z", "answer Ze",
      "field Ya age: 2",
      "quit asked Quit (y/n)? ", "go on No",
      "quit asked Quit (y/n)? ", "quit Yes",
      "abandoned",
      "bar 2", "bar 1", "bar 4", "bar 1",
      "form  You are applying as a VGA artist!"};
  const FormSpec& form = FormSpecs[VgaArtist];
  for (const FieldSpec& field : form.fields) {
    expected.push_back("field " + std::string(field.screenLabel) + " " + std::to_string(field.maxLength));
    expected.push_back("answer x");
  }
  expected = Joined(expected, {"status Saving VORNA.APP...", "status Done!", "saved", "bar 1"});
  EXPECT_EQ(listener.calls, Joined(expected, ClosingCalls()));
}

TEST(Narration, TellsAFailedSaveWithItsReport) {
  ScratchDirectory dir;
  std::filesystem::create_directory("VORNA.APP");
  RecordingListener listener;
  std::string keys = "<Down><Enter>";
  for (int i = 0; i < 8; ++i) keys += "x<Enter>";
  auto run = RunKeys(keys, &listener);
  EXPECT_EQ(run.status, 5);
  ASSERT_GE(listener.calls.size(), 2u);
  EXPECT_EQ(listener.calls[listener.calls.size() - 2], "status Saving VORNA.APP...");
  EXPECT_EQ(listener.calls.back(), "error Runtime error 005 at 0000:0A4E.");
}

TEST(Narration, TheClosingInstructionsAreTheClosingPicturesLines) {
  // Lines 12-17 from column 3, blanks at the end cut.
  for (std::size_t i = 0; i < ClosingInstructions.size(); ++i) {
    std::string shown;
    for (int column = 3; column <= 80; ++column) {
      std::uint8_t code = ClosingPicture[(12 + i) * 160 + static_cast<std::size_t>(column - 1) * 2];
      shown += static_cast<char>(code == 0 ? ' ' : code);
    }
    shown.erase(shown.find_last_not_of(' ') + 1);
    EXPECT_EQ(shown, ClosingInstructions[i]) << "line " << 12 + i;
  }
}

TEST(Narration, AListenerChangesNoFrameNorItsTime) {
  // A whole session: every form, answers mended, a quit declined and one
  // confirmed.
  std::string keys = "<Enter>";
  for (int i = 0; i < 8; ++i) keys += "ab<Backspace>c<Enter>";
  keys += "<Down><Enter>Zed<Enter><Esc>n19<Enter><Esc><Esc><Down><Enter>";
  for (int i = 0; i < 11; ++i) keys += "12<Enter>";
  keys += "<Up><Up><Enter>";
  for (int i = 0; i < 8; ++i) keys += "x<Enter>";
  keys += "<Esc>";
  auto frames = [&](NarrationListener* listener) {
    ScratchDirectory dir;
    harness::Run run = RunKeys(keys, listener);
    EXPECT_EQ(run.status, 0);
    return run;
  };
  RecordingListener listener;
  harness::Run without = frames(nullptr);
  harness::Run with = frames(&listener);
  EXPECT_GT(listener.calls.size(), 50u);
  ASSERT_EQ(with.frames.size(), without.frames.size());
  for (std::size_t i = 0; i < with.frames.size(); ++i) {
    const harness::Frame& a = with.frames[i];
    const harness::Frame& b = without.frames[i];
    ASSERT_TRUE(a.micros == b.micros && a.text == b.text && a.cursorColumn == b.cursorColumn &&
                a.cursorLine == b.cursorLine && a.shapeStart == b.shapeStart && a.dac0 == b.dac0)
        << "frame " << i;
  }
}

}  // namespace
