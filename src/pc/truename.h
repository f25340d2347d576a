// INT 21h AH=60h, "truename": the full, canonical name of a file name as
// DOS resolves it against the current directory.
#pragma once

#include <string>

namespace pc {

// Sets `full` to the absolute name of `name` (UTF-8), its directory resolved
// through links as DOS resolves a SUBST drive, "." and ".." too; the file
// itself need not exist, but the directory it would be in must. Returns the
// DOS error number: 0, or 3 when the path cannot be resolved.
int DosTrueName(const std::string& name, std::string& full);

}  // namespace pc
