// The layers hold: every #include in src/ points down the layers or stays
// in its own folder, never up, and never sideways from one host to another.
// The table below is the layering as the build and docs/development.md have
// it: a folder, what it may include of ours (by path prefix), and whether it
// may include anything of the system or only the C++ standard library.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"

namespace fs = std::filesystem;

namespace {

struct Rule {
  std::string_view folder;  // under src/, with its slash ("" is src/ itself: main.cpp)
  std::vector<std::string_view> may;  // the prefixes its quoted includes may have
  bool standardOnly;  // <...> includes only of the C++ standard library
  std::vector<std::string_view> libraries = {};  // ... and of these
};

// The hosts' shared parts and the hosts, which never include one another.
const std::vector<Rule> kRules = {
    {"pc/", {"pc/"}, true},
    {"platform/", {"platform/", "pc/"}, false},
    {"console/", {"console/", "pc/"}, true},
    {"effects/", {"effects/", "pc/"}, true},
    {"pictures/", {"pictures/", "pc/cp437.h"}, true},
    {"app/", {"app/", "console/", "effects/", "pictures/", "pc/"}, true},
    {"vga/", {"vga/", "pc/"}, true},
    {"vga/files/", {"vga/", "pc/"}, true, {"png.h"}},
    {"vga/files/windows/", {"vga/", "pc/"}, false},  // Windows' own encoder (WIC)
    {"vga/font/", {"pc/cp437.h"}, false},  // the font converter, a build tool
    {"hosts/messages/", {"hosts/messages/", "app/", "platform/", "pc/"}, false},
    {"hosts/pacer/", {"hosts/pacer/", "pc/"}, true},
    {"hosts/realtime/", {"hosts/realtime/", "hosts/pacer/", "vga/", "pc/"}, true},
    {"hosts/signals/", {"hosts/signals/", "platform/"}, false},
    {"hosts/icon/", {"hosts/icon/", "app/", "vga/", "pc/"}, true},
    {"hosts/win32keys/", {"hosts/win32keys/", "pc/"}, false},  // Windows' keys, for its console and its window
    {"hosts/headless/",
     {"hosts/headless/", "hosts/messages/", "hosts/signals/", "app/", "vga/", "platform/", "pc/"},
     false},
    {"hosts/plain/", {"hosts/plain/", "hosts/messages/", "hosts/signals/", "app/", "platform/", "pc/"}, false},
    {"hosts/terminal/",
     {"hosts/terminal/", "hosts/messages/", "hosts/pacer/", "hosts/realtime/", "hosts/signals/", "app/", "platform/",
      "pc/"},
     false},
    {"hosts/window/",
     {"hosts/window/", "hosts/icon/", "hosts/messages/", "hosts/pacer/", "hosts/realtime/", "hosts/signals/",
      "hosts/win32keys/", "app/", "vga/", "platform/", "pc/"},
     false},
    {"hosts/win32console/",
     {"hosts/win32console/", "hosts/messages/", "hosts/pacer/", "hosts/realtime/", "hosts/signals/",
      "hosts/win32keys/", "app/", "vga/", "platform/", "pc/"},
     false},
    {"hosts/web/",
     {"hosts/web/", "hosts/messages/", "hosts/pacer/", "hosts/realtime/", "app/", "vga/", "platform/", "pc/"},
     false},
    {"", {"hosts/", "platform/", "pc/", "vorna_version.h"}, false},
};

// The C++ standard library's headers (C++20), those of C's library too.
const std::set<std::string, std::less<>> kStandard = {
    "algorithm", "any", "array", "atomic", "barrier", "bit", "bitset", "cassert", "cctype", "cerrno", "cfenv",
    "cfloat", "charconv", "chrono", "cinttypes", "climits", "clocale", "cmath", "codecvt", "compare", "complex",
    "concepts", "condition_variable", "coroutine", "csetjmp", "csignal", "cstdarg", "cstddef", "cstdint", "cstdio",
    "cstdlib", "cstring", "ctime", "cuchar", "cwchar", "cwctype", "deque", "exception", "execution", "filesystem",
    "format", "forward_list", "fstream", "functional", "future", "initializer_list", "iomanip", "ios", "iosfwd",
    "iostream", "istream", "iterator", "latch", "limits", "list", "locale", "map", "memory", "memory_resource",
    "mutex", "new", "numbers", "numeric", "optional", "ostream", "queue", "random", "ranges", "ratio", "regex",
    "scoped_allocator", "semaphore", "set", "shared_mutex", "source_location", "span", "sstream", "stack",
    "stdexcept", "stop_token", "streambuf", "string", "string_view", "syncstream", "system_error", "thread",
    "tuple", "type_traits", "typeindex", "typeinfo", "unordered_map", "unordered_set", "utility", "valarray",
    "variant", "vector", "version",
};

const Rule* RuleOf(std::string_view file) {
  const Rule* found = nullptr;
  for (const Rule& rule : kRules) {
    const bool inside = rule.folder.empty() ? file.find('/') == std::string_view::npos : file.starts_with(rule.folder);
    if (inside && (!found || rule.folder.size() > found->folder.size())) found = &rule;
  }
  return found;
}

// What breaks the table under `src`: one line a wrong include, as
// "FILE: INCLUDE", and "FILE: no rule" for a file in a folder the table
// does not know.
std::vector<std::string> Violations(const fs::path& src) {
  static const std::regex kInclude(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
  std::vector<std::string> found;
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const std::string extension = entry.path().extension().string();
    if (entry.is_regular_file() && (extension == ".h" || extension == ".cpp" || extension == ".in"))
      files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& path : files) {
    const std::string file = fs::relative(path, src).generic_string();
    const Rule* rule = RuleOf(file);
    if (!rule) {
      found.push_back(file + ": no rule");
      continue;
    }
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      if (!std::regex_search(line, m, kInclude)) continue;
      const std::string name = m[2];
      bool allowed;
      if (m[1] == "<") {
        allowed = !rule->standardOnly || kStandard.contains(name) ||
                  std::find(rule->libraries.begin(), rule->libraries.end(), name) != rule->libraries.end();
      } else {
        allowed = std::any_of(rule->may.begin(), rule->may.end(),
                              [&](std::string_view prefix) { return std::string_view(name).starts_with(prefix); });
      }
      if (!allowed) found.push_back(file + ": " + std::string(m[1]) + name + (m[1] == "<" ? ">" : "\""));
    }
  }
  return found;
}

TEST(Layers, EveryIncludeInSrcPointsDownTheLayersOrStaysInItsFolder) {
  const fs::path src = fs::path(VORNA_TEST_SOURCE_DIR).parent_path() / "src";
  ASSERT_TRUE(fs::exists(src / "pc" / "pc.h")) << src;
  EXPECT_EQ(Violations(src), std::vector<std::string>{});
}

// A small tree with one of each fault, and an include of each kind that is
// allowed beside it.
TEST(Layers, AnIncludeThatPointsUpOrSidewaysIsFound) {
  harness::ScratchDirectory dir;
  const struct {
    const char* file;
    const char* text;
  } tree[] = {
      {"pc/pc.h", "#include <array>\n#include \"pc/screen.h\"\n#include \"app/program.h\"\n"},
      {"pc/dos.cpp", "#include <unistd.h>\n  #  include <string>\n// #include \"hosts/x.h\"\n"},
      {"app/program.cpp", "#include \"console/console.h\"\n#include \"hosts/terminal/terminal.h\"\n"},
      {"hosts/plain/plain.cpp", "#include <poll.h>\n#include \"hosts/messages/report.h\"\n"
                                "#include \"hosts/terminal/keys.h\"\n"},
      {"hosts/pacer/pacer.cpp", "#include <chrono>\n#include <poll.h>\n"},
      {"hosts/newhost/new.cpp", "#include \"pc/pc.h\"\n"},
      {"main.cpp", "#include \"hosts/plain/plain.h\"\n#include \"app/program.h\"\n"},
  };
  for (const auto& f : tree) {
    fs::create_directories(fs::path(f.file).parent_path().empty() ? "." : fs::path(f.file).parent_path());
    std::ofstream(f.file) << f.text;
  }
  EXPECT_EQ(Violations(dir.path()), (std::vector<std::string>{
                                        "app/program.cpp: \"hosts/terminal/terminal.h\"",
                                        "hosts/newhost/new.cpp: no rule",
                                        "hosts/pacer/pacer.cpp: <poll.h>",
                                        "hosts/plain/plain.cpp: \"hosts/terminal/keys.h\"",
                                        "main.cpp: \"app/program.h\"",
                                        "pc/dos.cpp: <unistd.h>",
                                        "pc/pc.h: \"app/program.h\"",
                                    }));
}

}  // namespace
