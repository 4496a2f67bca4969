/*
 * Loads the window toolkit from a shared module, resolves its two C entry points by name and
 * drives them in order. The constructor runs the first and keeps a pointer to the second for
 * show(), so a PreparedWindow exists only once its window has been built; a failure before that
 * throws core::Error.
 */
#include "desktop/window.h"

#include <dlfcn.h>

#include "core/errors.h"

namespace orvik::desktop {

namespace {

void* entry_point(void* module, const std::filesystem::path& module_file, const char* name) {
  void* entry = ::dlsym(module, name);
  if (entry == nullptr)
    throw core::Error("The window module " + module_file.string() + " lacks " + name);
  return entry;
}

}  // namespace

PreparedWindow::PreparedWindow(const std::filesystem::path& module_file, const WindowSpec& window) {
  // Never unloaded: GTK and WebKit keep threads and handlers that outlive the window.
  void* module = ::dlopen(module_file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    throw core::Error("Cannot load the window module " + module_file.string() + ": " + ::dlerror());
  }
  // Both names are resolved before either is called, so a module lacking one is refused before any
  // window exists.
  auto prepare = reinterpret_cast<WindowPrepareEntryPoint>(
      entry_point(module, module_file, WINDOW_PREPARE_ENTRY_POINT));
  show_ = reinterpret_cast<WindowShowEntryPoint>(
      entry_point(module, module_file, WINDOW_SHOW_ENTRY_POINT));
  if (prepare(window.title.c_str(), window.width, window.height,
              window.pickers == Pickers::offered ? 1 : 0) != 0) {
    throw core::Error("Cannot open a window: the display is not available");
  }
}

void PreparedWindow::show(const std::string& url) {
  show_(url.c_str());
}

void run_window(const std::filesystem::path& module_file, const WindowSpec& window) {
  PreparedWindow(module_file, window).show(window.url);
}

}  // namespace orvik::desktop
