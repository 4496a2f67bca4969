#pragma once
// Turning the installed playbook a translator names into a central workflow.
#include <string>

#include "operator/app_state.h"
#include "project/workflow_catalogue.h"

namespace orvik::operator_app {

// Needs a located knowledge repository (PreconditionError
// "knowledge_repo not configured (re-check onboarding)"). A playbook whose
// prompt references do not resolve is a fault of what is installed, not of
// the request (StoredDataError); nothing is written then.
project::Ingested ingest_playbook(const AppState& state, const std::string& playbook_name,
                                  bool publish_v1);

}  // namespace orvik::operator_app
