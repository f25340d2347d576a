/*
 * Resolves a DOS name through the file system in use.
 */
#include "pc/truename.h"

#include "pc/dos.h"
#include "pc/file_system.h"

namespace pc {

int DosTrueName(const std::string& name, std::string& full) {
  if (name.empty()) return kDosPathNotFound;
  FileSystem* files = FileSystemInUse();
  // As with an empty name, `full` is left untouched.
  if (!files) return kDosGeneralFailure;
  return files->FullName(name, full).dos;
}

}  // namespace pc
