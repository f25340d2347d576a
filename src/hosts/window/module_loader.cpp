#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "hosts/window/module.h"
#include "hosts/window/refusal.h"

namespace window {

namespace {

// Where the module may be, for a program at `program`: beside it, as the
// build tree has it, then where the install rules put it, relative to the
// program's directory.
std::vector<std::filesystem::path> Places(const std::filesystem::path& program) {
  const std::filesystem::path directory = program.parent_path();
  return {directory / VORNA_WINDOW_MODULE_NAME, directory / VORNA_WINDOW_MODULE_INSTALLED};
}

}  // namespace

int RunWindowModule(const WindowOptions& options) {
  // The program's own file, whatever name or link it was started by.
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return Refuse("cannot tell where this program is, to find its window module: " + error.message());
  std::filesystem::path module;
  for (const std::filesystem::path& place : Places(program)) {
    if (std::filesystem::exists(place, error)) {
      module = place;
      break;
    }
  }
  if (module.empty())
    return Refuse("its module is missing (looked for " + Places(program).back().lexically_normal().string() + ")");
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return Refuse(std::string("its module could not be loaded: ") + dlerror());
  auto entry = reinterpret_cast<ModuleEntry>(dlsym(handle, kModuleEntry));
  if (!entry) return Refuse("its module " + module.string() + " has no entry point " + kModuleEntry);
  // The module stays loaded until the process ends: the window's libraries
  // may leave handlers and threads behind.
  return entry(&options);
}

}  // namespace window
