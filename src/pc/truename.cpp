#include "pc/truename.h"

#include <filesystem>
#include <system_error>

#include "pc/dos.h"

namespace pc {

int DosTrueName(const std::string& name, std::string& full) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(name, error);
  if (error || name.empty()) return kDosPathNotFound;
  // The directory is resolved through links, as DOS resolves a SUBST
  // drive; the last part is kept as given.
  std::filesystem::path directory = std::filesystem::canonical(absolute.parent_path(), error);
  if (error) return kDosPathNotFound;
  full = (directory / absolute.filename()).string();
  return kDosOk;
}

}  // namespace pc
