#pragma once
// The desktop endpoints (under /api): open a project file in Obsidian, reveal
// a project folder in the file browser, export a Markdown file to Word. The
// launch and the conversion run on the server's workers, so live streams and
// permission prompts keep flowing while a conversion takes minutes.
#include <memory>

#include "http/router.h"
#include "operator/app_state.h"

namespace orvik::operator_app {

http::Router desktop_routes(std::shared_ptr<AppState> state);

}  // namespace orvik::operator_app
