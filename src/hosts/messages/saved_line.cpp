#include "hosts/messages/saved_line.h"

#include <filesystem>
#include <optional>
#include <string_view>

#include "app/application_file.h"
#include "hosts/messages/printable.h"
#include "pc/cp437.h"

namespace hosts {

namespace {

// Where a full name's directory ends: at its last slash, and on Windows at
// its last backslash too. A drive's root keeps its backslash.
constexpr char kSeparator = static_cast<char>(std::filesystem::path::preferred_separator);
constexpr char kSeparators[] = {'/', kSeparator, '\0'};

}  // namespace

std::string SavedLine(const std::string& fullName) {
  std::size_t slash = fullName.find_last_of(kSeparators);
  if (kSeparator == '\\' && slash != std::string::npos && slash > 0 && fullName[slash - 1] == ':') ++slash;
  std::string_view directory = slash == std::string::npos ? std::string_view(".")
                               : slash == 0               ? std::string_view("/")
                                                          : std::string_view(fullName).substr(0, slash);
  std::string shown;
  while (!directory.empty()) {
    std::string_view before = directory;
    std::optional<char32_t> c = cp437::NextUtf8(directory);
    if (!c || Hidden(*c))
      shown += '?';
    else
      shown += before.substr(0, before.size() - directory.size());
  }
  return std::string(APPLICATION_FILE_NAME) + " saved in " + shown;
}

}  // namespace hosts
