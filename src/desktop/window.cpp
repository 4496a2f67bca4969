#include "desktop/window.h"

#include <dlfcn.h>

#include "core/errors.h"

namespace orvik::desktop {

void run_window(const std::filesystem::path& module_file, const WindowSpec& window) {
  // Never unloaded: GTK and WebKit keep threads and handlers that outlive the window.
  void* module = ::dlopen(module_file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    throw core::Error("Cannot load the window module " + module_file.string() + ": " + ::dlerror());
  }
  auto entry = reinterpret_cast<WindowEntryPoint>(::dlsym(module, WINDOW_ENTRY_POINT));
  if (entry == nullptr) {
    throw core::Error("The window module " + module_file.string() + " lacks " + WINDOW_ENTRY_POINT);
  }
  if (entry(window.url.c_str(), window.title.c_str(), window.width, window.height,
            window.pickers == Pickers::offered ? 1 : 0) != 0) {
    throw core::Error("Cannot open a window: the display is not available");
  }
}

}  // namespace orvik::desktop
