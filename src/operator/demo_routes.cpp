/*
 * Connects the demo endpoints to one shared DemoMode and offers the making of a starter vault.
 * Starting, restarting and leaving change the state through DemoMode and then answer with the same
 * status object as a plain query. Making a vault goes to a worker thread and only reports what was
 * made, leaving the loaded configuration alone.
 */
#include "operator/demo_routes.h"

#include "http/worker_pool.h"
#include "operator/route_names.h"
#include "operator/setup_flow.h"
#include "setup/starter_vault.h"

namespace fs = std::filesystem;

namespace orvik::operator_app {

namespace {

Json demo_answer(DemoMode& demo) {
  // Outside the demo the folder is null and DemoMode::folder() is not called, as that call would
  // settle on the default folder.
  return Json{{"active", demo.active()},
              {"folder", demo.active() ? Json(demo.folder().string()) : Json(nullptr)}};
}

Answer demo_status(std::shared_ptr<DemoMode> demo) {
  co_return Response::json(demo_answer(*demo));
}

Answer enter_demo(std::shared_ptr<AppState> state, std::shared_ptr<DemoMode> demo,
                  setup::DemoStart start) {
  // Runs on the loop without suspending, so no other request can start a run between the check for
  // runs in flight and the change of configuration.
  demo->enter(*state, start);
  co_return Response::json(demo_answer(*demo));
}

Answer leave_demo(std::shared_ptr<AppState> state, std::shared_ptr<DemoMode> demo) {
  demo->leave(*state);
  co_return Response::json(demo_answer(*demo));
}

BodySchema new_vault_body() {
  return BodySchema().field("folder", Field::string());
}

Answer new_vault(std::shared_ptr<AppState> state, const Request& request) {
  const fs::path folder(request.json["folder"].get<std::string>());
  // The lambda borrows `folder` from the coroutine's frame, which stays in place while the work is
  // awaited. It captures no state, since only the loop thread may touch that.
  const setup::StarterVault vault = co_await http::run_blocking(state->workers(), [&folder] {
    return setup::create_starter_vault(folder, agent_programs());
  });
  co_return Response::json(Json{{"vault_root", vault.vault_root.string()},
                                {"knowledge_repo", vault.knowledge_repo.string()},
                                {"workflow_ref", vault.workflow_ref},
                                {"git_repository", vault.git_repository}},
                           201);
}

}  // namespace

http::Router demo_routes(std::shared_ptr<AppState> state, std::shared_ptr<DemoMode> demo) {
  http::Router routes;
  routes.get("/demo", [demo](Request&) { return demo_status(demo); });
  routes.post("/demo/start",
              [state, demo](Request&) { return enter_demo(state, demo, setup::DemoStart::reuse); });
  routes.post("/demo/restart", [state, demo](Request&) {
    return enter_demo(state, demo, setup::DemoStart::afresh);
  });
  routes.post("/demo/leave", [state, demo](Request&) { return leave_demo(state, demo); });
  routes.post("/onboarding/new-vault", new_vault_body(),
              [state](Request& request) { return new_vault(state, request); });
  return routes;
}

}  // namespace orvik::operator_app
