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
// The module's entry point: runs the window until it is closed; 0 then, or
// non-zero when no window could be opened (no usable display).
inline constexpr const char* WINDOW_ENTRY_POINT = "orvik_run_window";
// `pickers` is non-zero when the page may call the pickers.
using WindowEntryPoint = int (*)(const char* url, const char* title, int width, int height,
                                 int pickers);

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

// Loads the module from `module_file`, shows the window on the calling thread
// (which must be the main thread) and returns once it is closed. Throws
// core::Error when the module cannot be loaded or no window can be opened.
void run_window(const std::filesystem::path& module_file, const WindowSpec& window);

}  // namespace orvik::desktop
