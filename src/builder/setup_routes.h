#pragma once
// GET /setup/status and POST /setup: the setup wizard's status and save,
// which work without settings.
#include <memory>

#include "builder/config.h"
#include "http/router.h"

namespace orvik::builder {

http::Router setup_routes(std::shared_ptr<const BuilderPaths> paths);

}  // namespace orvik::builder
