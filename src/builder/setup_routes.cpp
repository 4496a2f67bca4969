/*
 * Serves the setup wizard's two requests on top of setup_status and save_setup. Both answer with
 * the same status report, so a client sees after saving how the checks judge its input.
 */
#include "builder/setup_routes.h"

#include "builder/onboarding.h"
#include "builder/route_names.h"
#include "core/logging.h"
#include "core/unicode_text.h"

namespace orvik::builder {

namespace {

// "" for a missing or null member, white space trimmed.
std::string trimmed_member(const Json& body, const char* name) {
  const auto member = body.find(name);
  if (member == body.end() || member->is_null()) return {};
  // get_ref throws for a value that is not a string, so this relies on setup_body() declaring both
  // members as strings or null.
  return std::string(core::trim_white_space(member->get_ref<const std::string&>()));
}

// `paths` is taken by value because the coroutine's frame must own its share; the lambda's copy
// could be gone before the body runs.
Answer setup_status_answer(std::shared_ptr<const BuilderPaths> paths) {
  Json status = setup_status(paths->config_file);
  core::get_logger("builder")->info("Setup status asked (configured: {})",
                                    status["configured"].get<bool>());
  co_return Response::json(status);
}

Answer save_setup_answer(std::shared_ptr<const BuilderPaths> paths, const Request& request) {
  const std::string shared_folder = trimmed_member(request.json, "shared_folder");
  // Tested after trimming, so a value of blanks only is refused like a missing one.
  if (shared_folder.empty()) throw HttpError(400, "shared_folder is required");
  const std::string knowledge_repo = trimmed_member(request.json, "knowledge_repo");
  save_setup(shared_folder,
             knowledge_repo.empty() ? std::nullopt : std::optional<std::string>(knowledge_repo),
             paths->config_file);
  // A saved path that is wrong shows up as a failing check, not as an error.
  co_return Response::json(setup_status(paths->config_file));
}

// shared_folder is optional here although the handler demands it: a missing or null one then gets
// the handler's own 400 message.
BodySchema setup_body() {
  return BodySchema()
      .field("shared_folder", Field::string().nullable().optional(""))
      .field("knowledge_repo", Field::string().nullable().optional(nullptr));
}

}  // namespace

http::Router setup_routes(std::shared_ptr<const BuilderPaths> paths) {
  http::Router routes;
  routes.get("/setup/status", [paths](Request&) { return setup_status_answer(paths); });
  routes.post("/setup", setup_body(),
              [paths](Request& request) { return save_setup_answer(paths, request); });
  return routes;
}

}  // namespace orvik::builder
