#pragma once
// The desktop window: a native window with a web view showing the front end,
// and the native pickers that the page calls. The window toolkit sits in a
// module beside the executable (orvik-window.so) that is loaded only here, so
// a process that never shows a window never loads a GUI library.
//
// The page reaches the pickers as script message handlers with a reply:
//   const path = await window.webkit.messageHandlers.pick_folder.postMessage({});
//   const file = await window.webkit.messageHandlers.pick_file.postMessage({});
// Each resolves to the chosen path (a string, as the dialog gives it) or null
// when the user cancels.
#include <filesystem>
#include <string>

namespace orvik::desktop {

inline constexpr const char* WINDOW_MODULE_FILE = "orvik-window.so";
// The module's entry points. The first builds the window and its web view
// without showing them: 0 then, non-zero when no window can be opened (no
// usable display). `pickers` is non-zero when the page may call the pickers.
inline constexpr const char* WINDOW_PREPARE_ENTRY_POINT = "orvik_prepare_window";
using WindowPrepareEntryPoint = int (*)(const char* title, int width, int height, int pickers);
// The second loads the address, shows the window and runs it until it is closed.
inline constexpr const char* WINDOW_SHOW_ENTRY_POINT = "orvik_show_window";
using WindowShowEntryPoint = void (*)(const char* url);

// Whether the page gets the native pickers (the operator's wizard browses
// for paths; the builder's page has no use for them).
enum class Pickers { offered, none };

struct WindowSpec {
  std::string url;
  std::string title;
  int width = 0;
  int height = 0;
  Pickers pickers = Pickers::offered;
};

// A window built before its address is known: loading the toolkit and
// making the web view take a good part of a second, which can pass while the
// server still runs its start-up sequence. Nothing shows until show().
class PreparedWindow {
 public:
  // Loads the module from `module_file` and builds the window on the calling
  // thread, which must be the main thread. Throws core::Error when the module
  // cannot be loaded or no window can be opened. `window.url` is not used.
  PreparedWindow(const std::filesystem::path& module_file, const WindowSpec& window);
  // Shows `url` and returns once the window is closed.
  void show(const std::string& url);

 private:
  WindowShowEntryPoint show_ = nullptr;
};

// Both steps at once.
void run_window(const std::filesystem::path& module_file, const WindowSpec& window);

}  // namespace orvik::desktop
