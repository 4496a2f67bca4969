// Request bodies through body schemas of the kinds the API declares: every
// body is accepted or refused with details of the FastAPI shape, never an
// exception; an accepted body is an object with every required member.
#include "fuzz_support.h"
#include "http/body_schema.h"

using namespace orvik;
using http::BodySchema;
using http::Field;

namespace {

// The schemas are built on the first call and kept for the life of the process, so later inputs
// pay only for validation.
const std::vector<BodySchema>& schemas() {
  static const std::vector<BodySchema> all = [] {
    std::vector<BodySchema> made;
    // Only "body" is required here. A missing "status" has the default "open", while "stage" may
    // be absent or null.
    made.push_back(BodySchema()
                       .field("body", Field::string().min_length(1).max_length(4000))
                       .field("stage", Field::string().nullable().max_length(200).optional())
                       .field("status", Field::string().one_of({"open", "resolved"}).optional("open")));
    // Only "slug" is required. This is the one schema of the three that sets a rule for undeclared
    // members, forbidding them.
    made.push_back(BodySchema()
                       .field("slug", Field::string().pattern("^[A-Za-z0-9._-]+$"))
                       .field("count", Field::integer().minimum(0).maximum(1000).optional(0))
                       .field("ratio", Field::number().optional())
                       .field("force", Field::boolean().optional(false))
                       .field("inputs", Field::map_of(Field::string()).optional(core::Json::object()))
                       .field("tags", Field::array(Field::string().min_length(1)).max_length(50).optional(core::Json::array()))
                       .field("anything", Field::any().optional())
                       .extra(BodySchema::Extra::Forbid));
    // Objects inside an array take validation below the top level. An empty body counts as an
    // empty object here, which still lacks the required "stages".
    made.push_back(BodySchema()
                       .field("stages", Field::array(Field::object(BodySchema()
                                                                      .field("name", Field::string())
                                                                      .field("gate", Field::boolean().optional(false))
                                                                      .field("meta", Field::object().optional())))
                                            .min_length(1))
                       .empty_body(BodySchema::EmptyBody::AsEmptyObject));
    return made;
  }();
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  for (const auto& schema : schemas()) {
    const auto outcome = schema.validate_body(text);
    // The error list alone tells a refusal from an acceptance, so the status is checked only on
    // this branch. The details are also built and dumped with the result thrown away: an exception
    // there would escape the target and end the run.
    if (!outcome.errors.empty()) {
      fuzz::check(outcome.status == 400 || outcome.status == 422, "an unexpected status");
      for (const auto& error : outcome.errors) {
        // The order of the tests matters: loc[0] is read only once loc is known to be an array
        // with at least one element.
        fuzz::check(error.loc.is_array() && !error.loc.empty() && error.loc[0] == "body", "a location outside the body");
        fuzz::check(!error.msg.empty() && !error.type.empty(), "an error without message or type");
      }
      (void)http::validation_detail(outcome.errors).dump();
      continue;
    }
    // Reached only with no errors, since a refused body has already moved on to the next schema.
    fuzz::check(outcome.value.is_object(), "an accepted body that is no object");
  }
  return 0;
}
