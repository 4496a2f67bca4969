/*
 * Ingests an installed playbook, found by name, once the config and a knowledge repository are
 * known to be there.
 */
#include "operator/workflow_ingest.h"

#include "core/errors.h"
#include "operator/project_access.h"

namespace orvik::operator_app {

project::Ingested ingest_playbook(const AppState& state, const std::string& playbook_name,
                                  bool publish_v1) {
  const auto& config = require_config(state);
  const auto& knowledge_repo = state.knowledge_repo();
  if (!knowledge_repo)
    throw core::PreconditionError("knowledge_repo not configured (re-check onboarding)");
  const auto playbook = project::installed_playbook(state.skills_root(), playbook_name);
  // Only the ingest is wrapped: bad content is a fault of what is stored, while errors from the
  // lookup above keep their own type.
  return core::invalid_input_as_stored_data_fault([&] {
    return project::ingest(
        playbook, config.vault_root, *knowledge_repo,
        publish_v1 ? workflow::PublishOnIngest::yes : workflow::PublishOnIngest::no);
  });
}

}  // namespace orvik::operator_app
