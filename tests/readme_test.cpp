// The README's part for users, held to the program: the longest answers its
// form tables give are the program's own field table, each question as the
// form shows it in front of its field, and the example of "Scripted runs"
// runs as written and saves the file "VORNA.APP" shows.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/form_run.h"
#include "harness.h"
#include "pc/cp437.h"

namespace {

std::string Readme() { return harness::ReadFile(std::string(VORNA_TEST_SOURCE_DIR) + "/../README.md"); }

// The section under `heading` (a whole heading line such as "## Scripted
// runs"), up to the next heading of its level or above.
std::string Section(const std::string& readme, const std::string& heading) {
  std::size_t start = readme.find("\n" + heading + "\n");
  if (start == std::string::npos) return "";
  start += heading.size() + 2;
  std::size_t end = start;
  while ((end = readme.find("\n#", end)) != std::string::npos) {
    std::size_t hashes = readme.find_first_not_of('#', end + 1) - (end + 1);
    if (hashes <= static_cast<std::size_t>(std::count(heading.begin(), heading.begin() + heading.find(' '), '#')))
      break;
    ++end;
  }
  return readme.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

struct Row {
  std::string question, alternative;  // the coder's own question, in brackets
  int longest = 0;
};

std::string Trimmed(const std::string& s) {
  std::size_t from = s.find_first_not_of(' '), to = s.find_last_not_of(' ');
  return from == std::string::npos ? "" : s.substr(from, to - from + 1);
}

// The body rows of every table in `text`, a table a list.
std::vector<std::vector<Row>> Tables(const std::string& text) {
  std::vector<std::vector<Row>> tables;
  std::istringstream lines(text);
  int rowInTable = 0;  // 0 outside a table; its header is row 1, the rule row 2
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] != '|') {
      rowInTable = 0;
      continue;
    }
    if (rowInTable++ == 0) tables.emplace_back();
    if (rowInTable <= 2) continue;
    std::vector<std::string> cells;
    std::istringstream split(line.substr(1));
    for (std::string cell; std::getline(split, cell, '|');) cells.push_back(Trimmed(cell));
    Row row;
    row.question = cells.at(0);
    if (std::size_t open = row.question.find(" ["); open != std::string::npos) {
      row.alternative = row.question.substr(open + 2, row.question.size() - open - 3);
      row.question.resize(open);
    }
    row.longest = std::atoi(cells.at(1).c_str());
    tables.back().push_back(row);
  }
  return tables;
}

// The form of `type` as it waits for its first answer.
harness::Frame FormOnScreen(int type) {
  const char* keys[] = {"", "<@3000><Enter>", "<@3000><Down><Enter>", "<@3000><Down><Down><Enter>"};
  harness::Run run = harness::RunKeys(keys[type]);
  EXPECT_EQ(run.status, 255);  // the script runs out at the first question
  return run.Last();
}

void ExpectTableIsForm(const std::vector<Row>& table, int type, bool coder) {
  const FormSpec& form = FormSpecs[type];
  ASSERT_EQ(table.size(), form.fields.size());
  const harness::Frame screen = FormOnScreen(type);
  for (std::size_t i = 0; i < table.size(); ++i) {
    const FieldSpec& field = form.fields[i];
    const std::string& question = coder && !table[i].alternative.empty() ? table[i].alternative : table[i].question;
    SCOPED_TRACE(question);
    EXPECT_EQ(table[i].longest, field.maxLength);
    // The question ends two columns before its field.
    const std::string label = question + ":";
    const int from = field.column - 1 - static_cast<int>(label.size());
    ASSERT_GE(from, 1);
    EXPECT_EQ(screen.Text(from, field.line, static_cast<int>(label.size())), label);
  }
}

}  // namespace

TEST(Readme, TheFormsLongestAnswersAreTheProgramsOwn) {
  const std::vector<std::vector<Row>> tables = Tables(Section(Readme(), "## What the forms ask"));
  ASSERT_EQ(tables.size(), 2u) << "a table for the artist and coder, one for a board";
  {
    SCOPED_TRACE("VGA artist");
    ExpectTableIsForm(tables[0], VgaArtist, false);
  }
  {
    SCOPED_TRACE("coder");
    ExpectTableIsForm(tables[0], Coder, true);
  }
  {
    SCOPED_TRACE("dist or HQ");
    ExpectTableIsForm(tables[1], DistOrHq, false);
  }
}

// The example is the section's indented block, run by the shell as a reader
// runs it: from the top of a checkout, where tools/run builds and starts the
// program (here a stand-in starts the one built), with a home directory of
// its own. Its files land in the directory it makes, not in the checkout; the
// file it saves is the one the README shows under "VORNA.APP".
TEST(Readme, TheScriptedRunsExampleRunsAsWrittenAndSavesTheFileShown) {
  const std::string readme = Readme();
  std::istringstream lines(Section(readme, "## Scripted runs"));
  std::string example;
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("    ", 0) == 0) example += line.substr(4) + "\n";
  ASSERT_NE(example.find(" --headless "), std::string::npos) << example;
  harness::ScratchDirectory dir;
  const std::filesystem::path checkout = dir.path() / "checkout", home = dir.path() / "home";
  std::filesystem::create_directories(checkout / "tools");
  std::filesystem::create_directories(home);
  std::ofstream(checkout / "tools" / "run") << "exec '" << VORNA_APPLY_BINARY << "' \"$@\"\n";
  std::ofstream(dir.path() / "example.sh") << example;
  const int raw = std::system(("cd checkout && HOME='" + home.string() + "' bash -e ../example.sh >../out 2>../err").c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 0) << harness::ReadFile("err");
  EXPECT_EQ(harness::ReadFile("err"), "");
  EXPECT_FALSE(std::filesystem::exists(checkout / "VORNA.APP"));
  EXPECT_FALSE(std::filesystem::exists(checkout / "frames.txt"));
  const std::filesystem::path ran = home / "vorna-example";
  const std::string saved = harness::ReadFile(ran / "VORNA.APP");
  EXPECT_EQ(std::count(saved.begin(), saved.end(), '\n'), 19) << saved;
  EXPECT_EQ(harness::ReadFile(ran / "frames.txt").rfind("frame 0 t=0 ", 0), 0u);

  // The file as the README shows it: through iconv, with the contact line's
  // padding left off.
  std::string shown;
  std::istringstream savedLines(saved);
  for (std::string line; std::getline(savedLines, line);) {
    ASSERT_FALSE(line.empty());
    ASSERT_EQ(line.back(), '\r');
    line.pop_back();
    line.erase(line.find_last_not_of(' ') + 1);
    shown += cp437::ToUtf8(line) + "\n";
  }
  const std::string section = Section(readme, "## VORNA.APP");
  const std::size_t open = section.find("```\n"), close = section.find("\n```\n", open + 4);
  ASSERT_NE(close, std::string::npos) << "no file shown under VORNA.APP";
  // Its first line is empty, which the block leaves off.
  EXPECT_EQ("\n" + section.substr(open + 4, close + 1 - (open + 4)), shown);
}
