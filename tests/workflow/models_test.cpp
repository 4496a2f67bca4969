/*
 * Checks that a workflow read from JSON and written back is unchanged, and that a broken rule is
 * reported with its exact place and message. Both tests start from one valid document. The second
 * puts a single bad value into a fresh copy per case, so the issue reported can only come from
 * that value.
 */
#include "workflow/models.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "support/caught_error.h"

namespace {

using namespace orvik::workflow;
using orvik::core::Json;
using orvik::core::ValidationError;
using orvik::testing::caught;

// Spells out empty, false and null fields too, because the round trip compares the whole output of
// to_json with this document.
Json valid_workflow_json() {
  return Json::parse(R"({
    "id": "client-brief", "name": "Client brief", "description": "",
    "schema_version": 1, "capability_pack": "documents-with-web",
    "created": "2024-01-02", "updated": "2024-01-03T09:30:00",
    "stages": [{"id": "stg::01-intake", "name": "Intake", "goal": "g", "prompt": "p",
                "operator_inputs": [{"id": "oi::01-intake::client", "key": "client",
                                     "label": "Client", "type": "select", "required": true,
                                     "options": ["a"]}],
                "artifact_inputs": [], "artifact_outputs": ["brief.md"], "gate": false,
                "capability_pack_override": null}]})");
}

TEST(Models, JsonRoundTripKeepsEveryFieldAndDateKind) {
  const Workflow wf = workflow_from_json(valid_workflow_json());
  // The text has no time part, so it must be held as a Date; held as a date with a time, it could
  // not be written back in the same form.
  EXPECT_TRUE(std::holds_alternative<orvik::core::Date>(wf.created));
  EXPECT_EQ(wf.capability_pack, CapabilityPack::documents_with_web);
  EXPECT_EQ(wf.stages.at(0).operator_inputs.at(0).type, InputType::select);
  EXPECT_EQ(to_json(wf), valid_workflow_json());
}

TEST(Models, ConstructionRejectsBrokenRules) {
  struct Case {
    std::string name;
    // The place to change, as a JSON pointer; location is where the error reports it, with dots.
    // For a list the two differ by the failing entry: /stages/0/artifact_outputs is replaced as a
    // whole, and its second path is reported as stages.0.artifact_outputs.1.
    std::string pointer;
    Json value;
    std::string location;
    std::string message;
  };
  const Case cases[] = {
      {"id with underscore", "/id", "client_brief", "id",
       "String should match pattern '^[a-z][a-z0-9-]*$'"},
      {"id starting with digit", "/id", "1brief", "id",
       "String should match pattern '^[a-z][a-z0-9-]*$'"},
      {"unknown pack", "/capability_pack", "everything", "capability_pack",
       "Input should be 'documents', 'documents-with-web' or 'documents-with-code'"},
      {"unknown input type", "/stages/0/operator_inputs/0/type", "number",
       "stages.0.operator_inputs.0.type",
       "Input should be 'short_text', 'long_text', 'select' or 'file_upload'"},
      {"bad key", "/stages/0/operator_inputs/0/key", "Client", "stages.0.operator_inputs.0.key",
       "String should match pattern '^[a-z][a-z0-9_]*$'"},
      {"name not text", "/name", 5, "name", "Input should be a valid string"},
      {"schema version not a number", "/schema_version", "one", "schema_version",
       "Input should be a valid integer"},
      {"updated is a plain date", "/updated", "2024-01-03", "updated",
       "Input should be a valid datetime"},
      {"unknown stage field", "/stages/0/colour", "red", "stages.0.colour",
       "Extra inputs are not permitted"},
      {"absolute artifact input", "/stages/0/artifact_inputs", Json::array({"/etc/hostname"}),
       "stages.0.artifact_inputs.0", "Artifact path must be relative to the project folder"},
      {"artifact output leading out", "/stages/0/artifact_outputs",
       Json::array({"ok.md", "../../../../tmp/x.md"}), "stages.0.artifact_outputs.1",
       "Artifact path must not lead outside the project folder"},
      {"artifact input out through its own folder", "/stages/0/artifact_inputs",
       Json::array({"drafts/../../x.md"}), "stages.0.artifact_inputs.0",
       "Artifact path must not lead outside the project folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json json = valid_workflow_json();
    // Indexing by pointer adds a member that is not there, which is how the unknown field colour
    // gets into the stage.
    json[Json::json_pointer(c.pointer)] = c.value;
    const auto error = caught<ValidationError>([&] { workflow_from_json(json); });
    ASSERT_TRUE(error) << "expected a validation error";
    // One bad value must give one issue; stopping here also keeps the index below in range.
    ASSERT_EQ(error->issues().size(), 1u);
    EXPECT_EQ(error->issues()[0].location, c.location);
    EXPECT_EQ(error->issues()[0].message, c.message);
  }
  // Subfolders of the project stay allowed, a detour through one included.
  Json inside = valid_workflow_json();
  inside["stages"][0]["artifact_inputs"] = Json::array({"drafts/brief.md", "./notes/../brief.md"});
  inside["stages"][0]["artifact_outputs"] = Json::array({"out/final.md"});
  EXPECT_EQ(workflow_from_json(inside).stages.at(0).artifact_inputs.size(), 2u);

  Json missing = valid_workflow_json();
  // A missing name is an error in JSON, whereas load_workflow fills it in from the id.
  missing.erase("name");
  EXPECT_THROW(workflow_from_json(missing), ValidationError);
}

}  // namespace
