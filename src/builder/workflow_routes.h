#pragma once
// The authoring API under /workflows: list, read, create, save and delete
// drafts; publish; list, overwrite and delete versions with their pins;
// available playbooks and their ingest. Every route loads the settings.
#include <memory>

#include "builder/config.h"
#include "http/router.h"

namespace orvik::builder {

http::Router workflow_routes(std::shared_ptr<const BuilderPaths> paths);

}  // namespace orvik::builder
