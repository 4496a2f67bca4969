/*
 * Builds the demo vault in a hidden folder beside its final place, then renames it there, or
 * reuses the demo already present. prepare_demo decides which by looking for the configuration
 * file. A new demo goes through make_demo and fill_demo: starter vault first, then the sample
 * projects that run on its workflow, then the configuration. A reused one has only its agent path
 * brought up to date. Standard exceptions from any of these steps reach the caller of prepare_demo
 * as DemoSetupError.
 */
#include "setup/demo_vault.h"

#include <cstdlib>
#include <system_error>

#include "core/errors.h"
#include "core/files.h"
#include "core/random_id.h"
#include "project/project_model.h"
#include "setup/onboarding.h"
#include "setup/starter_vault.h"
#include "workflow/workflow_io.h"

namespace fs = std::filesystem;

namespace orvik::setup {

namespace {

// The brief below refers to this text: its clinic name, its terms, the phone number and the
// fluoride figure. Change the two together.
const char* const LEAFLET_SOURCE =
    "# Caring for your teeth after a filling\n\n"
    "Your new filling is hard and ready to use as soon as you leave the clinic. The numbness "
    "from the anaesthetic wears off within two to four hours: until then, avoid hot drinks and "
    "chewing, so that you do not bite your cheek or tongue.\n\n"
    "## The first days\n\n"
    "A tooth that has been filled can be sensitive to cold and pressure for up to two weeks. "
    "This is normal. If the sensitivity gets worse instead of better, or if your bite feels "
    "high, call us on 08-555 123 40 and we will adjust the filling free of charge.\n\n"
    "## Looking after your fillings\n\n"
    "- Brush twice a day with a fluoride toothpaste (1,450 ppm).\n"
    "- Clean between your teeth every evening.\n"
    "- Come for a check-up every 12 to 18 months.\n\n"
    "Lindqvist Dental Clinic, Storgatan 12, Uppsala\n";

const char* const LEAFLET_BRIEF =
    "# Translation brief: aftercare leaflet\n\n"
    "## Purpose and readers\n"
    "A one-page leaflet handed to patients after a filling. Readers are adult patients of the "
    "clinic's German-speaking branch; many read it at home, still numb.\n\n"
    "## Tone and register\n"
    "Calm, friendly, formal address (\"Sie\"). Short sentences.\n\n"
    "## Terminology\n"
    "- filling: Füllung (not Plombe)\n"
    "- anaesthetic: Betäubung\n"
    "- Lindqvist Dental Clinic: keep as it is\n\n"
    "## Format\n"
    "Same headings and list as the source; the phone number and the fluoride figure exactly "
    "as in the source.\n\n"
    "## Open questions for the client\n"
    "1. Should the phone number carry the international prefix for German patients?\n";

const char* const CATALOGUE_SOURCE =
    "# Fjellvind trail jacket\n\n"
    "Light enough to forget in your pack, tough enough for a day above the tree line. The "
    "Fjellvind weighs 210 g, packs into its own chest pocket and keeps out wind and showers "
    "with a 10,000 mm waterproof rating.\n\n"
    "- Taped seams and a two-way front zip\n"
    "- Hood that turns with your head\n"
    "- Reflective details for early mornings\n\n"
    "Available in Moss, Fjord Blue and Ember. Sizes XS to XXL.\n";

// The project is created first because the later steps write into its folder and update its index.
// The starter workflow must have at least one stage, as front() has no check of its own.
void add_project(const fs::path& vault, const std::string& slug, const std::string& client,
                 const workflow::Workflow& starter, const std::string& ref, const char* source,
                 const core::Mapping& brief_inputs) {
  project::create_project(vault, slug, client, starter.stages.front().id, ref);
  const fs::path folder = vault / "projects" / slug;
  core::atomic_write_text(folder / "source.md", source);
  // The inputs are nested under the id of the stage they belong to: stage_inputs holds the first
  // stage's id, which holds source_language "English" and the rest.
  core::Mapping stored;
  stored.set(starter.stages.front().id, brief_inputs);
  project::update_index_fields(folder, core::Mapping{{"stage_inputs", std::move(stored)}});
}

// Two projects at different stages: one waiting for its brief, one whose
// brief was approved and whose translation is next.
void add_sample_projects(const fs::path& vault, const std::string& ref) {
  // Read back from the vault just made, so the stage ids used below come from the workflow itself
  // and need no copy here.
  const workflow::Workflow starter =
      workflow::load_workflow(workflow::workflow_folder(vault, std::string(STARTER_WORKFLOW_ID)));
  add_project(
      vault, "nordlys-trail-jacket", "Nordlys Outdoor", starter, ref, CATALOGUE_SOURCE,
      core::Mapping{{"source_language", "English"},
                    {"target_language", "Norwegian (Bokmål)"},
                    {"audience", "online shoppers in Norway"},
                    {"client_notes", "Product page for the spring catalogue; keep it punchy."}});
  add_project(vault, "lindqvist-aftercare-leaflet", "Lindqvist Dental Clinic", starter, ref,
              LEAFLET_SOURCE,
              core::Mapping{{"source_language", "English"},
                            {"target_language", "German"},
                            {"audience", "patients of the clinic's German-speaking branch"},
                            {"client_notes", "Same leaflet as the English one, formal address."}});
  // The slug must stay the same as in the call above, or the brief and the stage change would go
  // to another folder.
  const fs::path leaflet = vault / "projects" / "lindqvist-aftercare-leaflet";
  // The brief is written before the phase advances, so the project does not enter its second stage
  // without the text that stage builds on.
  core::atomic_write_text(leaflet / "brief.md", LEAFLET_BRIEF);
  // at(1) throws if the workflow has fewer than two stages, which ends the setup with an error
  // instead of a half-advanced project.
  project::advance_phase(leaflet, starter.stages.at(1).id, "Approved Brief", DEMO_DISPLAY_NAME);
}

// Demo folders run no git: the starter vault is made without it.
const ProgramAccess NO_PROGRAMS{};

// Fills `filling`, which is renamed to `folder` afterwards: the
// configuration names the vault where it will be.
void fill_demo(const fs::path& filling, const fs::path& folder, const fs::path& demo_agent) {
  const fs::path vault = filling / DEMO_VAULT_FOLDER;
  const StarterVault starter = create_starter_vault(vault, NO_PROGRAMS);
  add_sample_projects(vault, starter.workflow_ref);
  fs::create_directories(filling / DEMO_SKILLS_FOLDER);
  // Two roots are used on purpose: the file is written under `filling`, but the vault path inside
  // it starts at `folder`. A path under `filling` would lead nowhere after the rename.
  write_config(OnboardingConfig{demo_agent, folder / DEMO_VAULT_FOLDER, DEMO_DISPLAY_NAME,
                                std::nullopt, std::nullopt},
               filling / DEMO_CONFIG_FILE);
}

DemoVault layout_of(const fs::path& folder, bool created) {
  return DemoVault{folder, folder / DEMO_CONFIG_FILE, folder / DEMO_VAULT_FOLDER,
                   folder / DEMO_SKILLS_FOLDER, created};
}

// The demo agent moves with the operator (a new build tree, a package): the
// kept configuration follows it.
void point_at_agent(const fs::path& config_file, const fs::path& demo_agent) {
  auto config = read_config(config_file);
  // The file is rewritten only when the agent differs. The other settings are written back as they
  // were read.
  if (!config || config->claude_binary == demo_agent) return;
  config->claude_binary = demo_agent;
  write_config(*config, config_file);
}

void make_demo(const fs::path& folder, const fs::path& demo_agent, DemoStart start) {
  fs::create_directories(folder.parent_path());
  const std::string suffix = core::random_hex(6);
  // Both names are siblings of the demo, so the renames stay within one directory. For a folder
  // named "demo" they are ".demo.new-" and ".demo.old-" plus the suffix, which is random so that
  // two starts at once do not fill the same folder.
  const fs::path filling =
      folder.parent_path() / ("." + folder.filename().string() + ".new-" + suffix);
  const fs::path old = folder.parent_path() / ("." + folder.filename().string() + ".old-" + suffix);
  try {
    fill_demo(filling, folder, demo_agent);
    // The earlier demo is moved aside only once the new one is complete, so a failure while
    // filling leaves it where it was.
    if (start == DemoStart::afresh && fs::exists(folder)) fs::rename(folder, old);
    // Refuses to replace a folder that has appeared at the target in the meantime, so a demo made
    // by a parallel start is not overwritten.
    if (!core::rename_no_replace(filling, folder)) {
      throw core::Error("another start made the demo at the same time");
    }
  } catch (...) {
    // The error code keeps a failed clean-up from throwing, so the caller gets the exception that
    // stopped the setup.
    std::error_code ignored;
    fs::remove_all(filling, ignored);
    throw;
  }
  std::error_code ignored;
  // On a first start there is no old folder, and removing a missing path is no error. The new demo
  // is already in place, so a failed removal does not fail the start.
  fs::remove_all(old, ignored);
}

}  // namespace

fs::path demo_folder(const char* xdg_data_home, const fs::path& home) {
  const fs::path data = xdg_data_home != nullptr && *xdg_data_home != '\0'
                            ? fs::path(xdg_data_home)
                            : home / ".local" / "share";
  return data / "orvik-workflow" / "demo";
}

fs::path default_demo_folder() {
  // getenv gives a null pointer when the variable is not set, which demo_folder accepts.
  return demo_folder(std::getenv("XDG_DATA_HOME"), home_folder());
}

DemoVault prepare_demo(const fs::path& folder, const fs::path& demo_agent, DemoStart start) {
  try {
    // The configuration file marks a usable demo, and the rename brings it into place together
    // with the vault. The test sits inside the try block because it can itself throw, for example
    // when a parent folder may not be searched.
    const bool reuse = start == DemoStart::reuse && fs::is_regular_file(folder / DEMO_CONFIG_FILE);
    if (reuse) {
      point_at_agent(folder / DEMO_CONFIG_FILE, demo_agent);
    } else {
      // A folder without a configuration holds no usable demo: it is replaced.
      make_demo(folder, demo_agent, DemoStart::afresh);
    }
    return layout_of(folder, !reuse);
  } catch (const std::exception& failure) {
    throw DemoSetupError("Cannot set up the demo in " + folder.string() + ": " + failure.what());
  }
}

}  // namespace orvik::setup
