// What a host says, once the terminal or the window is the user's again,
// after a save that failed: the screen showed only the DOS program's
// "Runtime error NNN at SSSS:OOOO.", which tells a person nothing.
#pragma once

#include <string>

namespace hosts {

// "the answers were not saved: " and what DOS error `error` meant here, in
// words, with its number.
std::string SaveFailedLine(int error);

// Says SaveFailedLine(error) on standard error (hosts::Report); nothing
// when `error` is 0, a save that did not fail or was never made.
void ReportFailedSave(int error);

}  // namespace hosts
