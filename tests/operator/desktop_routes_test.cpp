/*
 * Checks the routes that open a project folder, open a file in Obsidian and export Markdown to
 * Word. The programs they launch are replaced by small shell scripts, which note their arguments
 * or write a result, so no desktop is needed. A test writes its files and scripts, saves the
 * configuration, serves the app and compares the reply with what the scripts left behind. Bad
 * requests are answered with 400, 404 or 409 before a launch, and failures in or around a launch
 * with 502.
 */
#include "operator/desktop_routes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "core/json_text.h"
#include "desktop/word_export.h"
#include "support/fake_desktop_programs.h"
#include "support/http_client_for_tests.h"
#include "support/operator_api_fixture.h"
#include "support/running_operator.h"
#include "support/scoped_environment.h"

namespace {

namespace fs = std::filesystem;
using orvik::core::Json;
using orvik::testing::FakeProgramFolder;
using orvik::testing::HttpConnection;
using orvik::testing::HttpReply;
using orvik::testing::http_request;
using orvik::testing::post_json;
using orvik::testing::read_file;
using orvik::testing::RunningApp;
using orvik::testing::write_file;

// Notes the first argument, the thing to be opened, without a line end, so that tests can compare
// it exactly. HERE is the folder of the fake programs, where the tests look for the record.
constexpr const char* RECORDING_LAUNCHER = R"(printf '%s' "$1" > "$HERE/opened")";
// The fifth argument is the path the converter must write to; the third, used in a later test, is
// the script to run.
constexpr const char* WRITING_UV = R"(printf 'DOCX' > "$5")";

// Gives each test one project, acme, and a knowledge repository at its usual place in the vault
// with the export script in it. Tests save the configuration themselves because one of them also
// needs the app without it.
class DesktopRoutes : public orvik::testing::OperatorApiTest {
 protected:
  void SetUp() override {
    write_file(project() / "index.md", "---\nclient: C\nphase: stg::01-a\n---\n");
    write_file(repository() / "claude-ai" / "prompts.md", "# prompts");
    write_file(repository() / orvik::desktop::EXPORT_SKILL_SUBPATH, "# script");
  }
  // The limit belongs to the whole process, not to one app. Left at the short value that one test
  // sets, it could cut off exports in the tests after it.
  void TearDown() override { orvik::desktop::set_conversion_time_limit(std::nullopt); }

  fs::path project() const { return vault() / "projects" / "acme"; }
  fs::path repository() const { return vault() / "_system" / "repos" / "lorebank"; }

  HttpReply post(std::uint16_t port, const std::string& target) const {
    return http_request(port, "POST", target);
  }

  FakeProgramFolder programs{root() / "bin"};
  // A repository named in the environment of whoever runs the tests must not be used instead of
  // the one in the vault.
  orvik::testing::ScopedEnvironment no_repository_override{orvik::setup::KNOWLEDGE_REPO_ENV, std::nullopt};
};

// The form in which these routes report an error: a single detail field holding the message.
Json detail(const std::string& message) { return Json{{"detail", message}}; }

TEST_F(DesktopRoutes, GuardsAnswerBeforeAnythingIsLaunched) {
  // Both programs are installed and would leave a trace, so the missing traces at the end prove
  // that no guard let a request through.
  programs.add("xdg-open", RECORDING_LAUNCHER);
  programs.add("uv", R"(: > "$HERE/converted")");
  write_file(project() / "notes.txt", "plain");
  write_file(project() / "Brief.md", "# Brief");
  struct Case {
    const char* target;
    int status;
    Json body;
  };
  // An encoded slash stays within one part of the address and becomes a slash in the name after
  // decoding, so a%2Fb.md must be refused as a file name. The name it's.md is quoted with double
  // quotes because it holds a single one. notes.txt exists, so its refusal is about the ending and
  // not about a missing file.
  const Case configured[] = {
      {"/api/projects/.hidden/open-folder", 400, detail("Invalid project slug: '.hidden'")},
      {"/api/projects/ghost/open-folder", 404, detail("Project 'ghost' not found")},
      {"/api/projects/ghost/files/Brief.md/open-in-obsidian", 404, detail("Project 'ghost' not found")},
      {"/api/projects/acme/files/a%2Fb.md/open-in-obsidian", 400, detail("Invalid filename")},
      {"/api/projects/acme/files/..%2Findex.md/export-docx", 400, detail("Invalid filename")},
      {"/api/projects/acme/files/missing.md/open-in-obsidian", 404, detail("File 'missing.md' not found")},
      {"/api/projects/acme/files/it's.md/export-docx", 404, detail("File \"it's.md\" not found")},
      {"/api/projects/acme/files/notes.txt/export-docx", 400, detail("Only .md files can be exported")},
  };
  save_config();
  {
    // The braces stop the first app before the configuration is deleted. The second app starts
    // without one.
    const RunningApp running(make_app());
    for (const auto& c : configured) {
      SCOPED_TRACE(c.target);
      const auto reply = post(running.port(), c.target);
      EXPECT_EQ(reply.status, c.status);
      EXPECT_EQ(reply.json(), c.body);
    }
  }
  fs::remove(config_file());
  const RunningApp running(make_app());
  // These targets name an existing project and file, so the 409 can come from nothing but the
  // missing configuration.
  for (const char* target : {"/api/projects/acme/open-folder", "/api/projects/acme/files/Brief.md/open-in-obsidian",
                             "/api/projects/acme/files/Brief.md/export-docx"}) {
    SCOPED_TRACE(target);
    const auto reply = post(running.port(), target);
    EXPECT_EQ(reply.status, 409);
    EXPECT_EQ(reply.json(), detail("Onboarding not complete"));
  }
  // A record that was never written reads as empty text.
  EXPECT_EQ(programs.record("opened"), "");
  EXPECT_FALSE(fs::exists(programs.path() / "converted"));
}

TEST_F(DesktopRoutes, OpenInObsidianLaunchesTheFilesLinkAndAnswersNoContent) {
  programs.add("xdg-open", RECORDING_LAUNCHER);
  // The space and the # must survive two encodings: once in the request and again in the link. A
  // bare # in the link would start a fragment and cut the file name short.
  write_file(project() / "Brief v2 #1.md", "# Brief");
  save_config();
  const RunningApp running(make_app());
  const auto reply = post(running.port(), "/api/projects/acme/files/Brief%20v2%20%231.md/open-in-obsidian");
  EXPECT_EQ(reply.status, 204);
  EXPECT_EQ(reply.body, "");
  EXPECT_EQ(programs.record("opened"),
            "obsidian://open?path=" + vault().string() + "/projects/acme/Brief%20v2%20%231.md");
}

TEST_F(DesktopRoutes, OpenFolderHandsTheProjectFolderToTheLauncherUnresolved) {
  programs.add("xdg-open", RECORDING_LAUNCHER);
  fs::create_directory_symlink(project(), vault() / "projects" / "alias");
  save_config();
  const RunningApp running(make_app());
  const auto reply = post(running.port(), "/api/projects/alias/open-folder");
  EXPECT_EQ(reply.status, 204);
  // The launcher gets the path through the alias, not the acme folder it points to. Opening in
  // Obsidian differs: there links are followed.
  EXPECT_EQ(programs.record("opened"), (vault() / "projects" / "alias").string());
}

TEST_F(DesktopRoutes, AFailedLaunchIsABadGateway) {
  write_file(project() / "Brief.md", "# Brief");
  save_config();
  struct Case {
    const char* name;
    const char* launcher;  // none: not installed
    const char* target;
    std::string expected;
  };
  // The message carries the launcher's exit code and its error output, or says that there was
  // none. Without a launcher it names the folder that could not be opened.
  const Case cases[] = {
      {"launcher error", "echo 'no application' >&2; exit 1", "/api/projects/acme/files/Brief.md/open-in-obsidian",
       "xdg-open exited 1: no application"},
      {"launcher error on a folder", "exit 3", "/api/projects/acme/open-folder", "xdg-open exited 3: (no stderr)"},
      {"no launcher installed", nullptr, "/api/projects/acme/open-folder",
       "Cannot open " + project().string() + ": xdg-open was not found on PATH"},
  };
  const RunningApp running(make_app());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes away the previous case's script; in the first case there is none, which is no error.
    // The app keeps running meanwhile, so the launcher has to be looked up for each request.
    fs::remove(programs.path() / "xdg-open");
    if (c.launcher != nullptr) programs.add("xdg-open", c.launcher);
    const auto reply = post(running.port(), c.target);
    EXPECT_EQ(reply.status, 502);
    EXPECT_EQ(reply.json(), detail(c.expected));
  }
}

TEST_F(DesktopRoutes, AFileOutsideTheVaultGetsNoObsidianLink) {
  programs.add("xdg-open", RECORDING_LAUNCHER);
  // The projects folder is a link out of the vault: its projects resolve,
  // but their files lie outside the vault root.
  const fs::path outside = root() / "outside";
  write_file(outside / "other" / "index.md", "---\nphase: closed\n---\n");
  write_file(outside / "other" / "Brief.md", "# Brief");
  // The fixture has already made a real projects folder here, and a link cannot be created while
  // that name is taken.
  fs::remove_all(vault() / "projects");
  fs::create_directory_symlink(outside, vault() / "projects");
  save_config();
  const RunningApp running(make_app());
  const auto reply = post(running.port(), "/api/projects/other/files/Brief.md/open-in-obsidian");
  // The project and the file are found, so this is no 404. The request fails when the link is to
  // be built, because Obsidian addresses files within the vault.
  EXPECT_EQ(reply.status, 502);
  EXPECT_EQ(reply.json(),
            detail((outside / "other" / "Brief.md").string() + " is not inside the vault root " + vault().string()));
  EXPECT_EQ(programs.record("opened"), "");
}

TEST_F(DesktopRoutes, AFileReachedThroughALinkOpensTheLinksTarget) {
  programs.add("xdg-open", RECORDING_LAUNCHER);
  write_file(vault() / "shared" / "Glossary.md", "# Glossary");
  write_file(root() / "elsewhere" / "Secret.md", "# Secret");
  // Two links in the same project: one leads to another folder of the vault and can be opened, the
  // other leads out of it and cannot.
  fs::create_symlink(vault() / "shared" / "Glossary.md", project() / "Glossary.md");
  fs::create_symlink(root() / "elsewhere" / "Secret.md", project() / "Secret.md");
  save_config();
  const RunningApp running(make_app());

  EXPECT_EQ(post(running.port(), "/api/projects/acme/files/Glossary.md/open-in-obsidian").status,
            204);
  // The link names the shared file itself, since the path is resolved before the link is built.
  EXPECT_EQ(programs.record("opened"),
            "obsidian://open?path=" + vault().string() + "/shared/Glossary.md");

  // The first request left its record here. Without removing it, the last look at the record would
  // find the glossary's link and not show whether the second request launched anything.
  fs::remove(programs.path() / "opened");
  const auto outside = post(running.port(), "/api/projects/acme/files/Secret.md/open-in-obsidian");
  EXPECT_EQ(outside.status, 502);
  // The message names the link in the project folder and does not reveal where it leads.
  EXPECT_EQ(outside.json(), detail((project() / "Secret.md").string() +
                                   " is not inside the vault root " + vault().string()));
  EXPECT_EQ(programs.record("opened"), "");
  // Reading and writing still refuse a link out of the project folder.
  EXPECT_EQ(http_request(running.port(), "GET", "/api/projects/acme/files/Secret.md").status, 400);
}

TEST_F(DesktopRoutes, ExportWritesTheDocumentNextToItsSourceAndNamesIt) {
  programs.add("uv", WRITING_UV);
  // The ending in capitals must count as Markdown too, and it is replaced rather than added to:
  // Spec.MD becomes Spec.docx.
  write_file(project() / "Spec.MD", "# Spec");
  save_config();
  const RunningApp running(make_app());
  const auto reply = post(running.port(), "/api/projects/acme/files/Spec.MD/export-docx");
  EXPECT_EQ(reply.status, 200);
  // Compared as text, so the space after the colon is part of what is checked.
  EXPECT_EQ(reply.body, R"({"filename": "Spec.docx"})");
  EXPECT_EQ(read_file(project() / "Spec.docx"), "DOCX");
}

TEST_F(DesktopRoutes, ExportFindsTheScriptInTheConfiguredKnowledgeRepository) {
  programs.add("uv", R"(printf '%s' "$3" > "$HERE/script"; printf 'DOCX' > "$5")");
  const fs::path elsewhere = root() / "lorebank";
  write_file(elsewhere / "claude-ai" / "prompts.md", "# prompts");
  write_file(elsewhere / orvik::desktop::EXPORT_SKILL_SUBPATH, "# script");
  write_file(project() / "Spec.md", "# Spec");
  // The vault still holds the script written by the fixture, so the recorded path shows that the
  // configured repository goes first.
  save_config("/usr/bin/claude", elsewhere);
  const RunningApp running(make_app());
  EXPECT_EQ(post(running.port(), "/api/projects/acme/files/Spec.md/export-docx").status, 200);
  EXPECT_EQ(programs.record("script"), (elsewhere / orvik::desktop::EXPORT_SKILL_SUBPATH).string());
}

TEST_F(DesktopRoutes, AFailedExportIsABadGatewayAndKeepsTheEarlierDocument) {
  // Short enough for the test, yet far below the 60 seconds that the hanging script sleeps.
  orvik::desktop::set_conversion_time_limit(std::chrono::milliseconds(300));
  write_file(project() / "Spec.md", "# Spec");
  save_config();
  struct Case {
    const char* name;
    const char* uv;  // none: not installed
    std::string expected;
  };
  // The first two scripts write half a document before they fail. The earlier Spec.docx can only
  // survive this if the converter is given another path and its result is moved into place after
  // success. Of several error lines the last is reported: "x" is dropped and "no rows found" kept.
  // The time limit message says 180s even under the shortened limit, as its text is fixed.
  const Case cases[] = {
      {"script failure", R"(printf 'half' > "$5"; echo 'x' >&2; echo 'no rows found' >&2; exit 2)",
       "md_to_docx exited 2: no rows found"},
      {"time limit", R"(printf 'half' > "$5"; sleep 60)",
       "Conversion timed out after 180s. First-time runs download python-docx + markdown-it-py + lxml; if your "
       "network is slow, retry once the cache is warm."},
      {"no uv", nullptr,
       "`uv` was not found on PATH. Install it (https://docs.astral.sh/uv/getting-started/installation/) so the "
       "script can resolve python-docx and markdown-it-py."},
  };
  const RunningApp running(make_app());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written again for each case, so that damage done in one case cannot show up in the next.
    write_file(project() / "Spec.docx", "the good document");
    fs::remove(programs.path() / "uv");
    if (c.uv != nullptr) programs.add("uv", c.uv);
    const auto reply = post(running.port(), "/api/projects/acme/files/Spec.md/export-docx");
    EXPECT_EQ(reply.status, 502);
    EXPECT_EQ(reply.json(), detail(c.expected));
    EXPECT_EQ(read_file(project() / "Spec.docx"), "the good document");
  }

  // The last case left no uv installed either, yet the answer is about the missing script: the
  // script is looked for first.
  fs::remove(repository() / orvik::desktop::EXPORT_SKILL_SUBPATH);
  const auto reply = post(running.port(), "/api/projects/acme/files/Spec.md/export-docx");
  EXPECT_EQ(reply.status, 502);
  EXPECT_EQ(reply.json(), detail("export-markdown skill not found at " +
                                 (repository() / orvik::desktop::EXPORT_SKILL_SUBPATH).string() +
                                 ". Pull the latest lorebank repo (skill/export-markdown branch)."));
}

TEST_F(DesktopRoutes, PermissionPromptsKeepFlowingWhileAnExportRuns) {
  // The conversion holds on until the test lets it finish.
  programs.add("uv", R"(touch "$HERE/started"
while [ ! -f "$HERE/release" ]; do sleep 0.02; done
printf 'DOCX' > "$5")");
  write_file(project() / "Spec.md", "# Spec");
  save_config();
  const RunningApp running(make_app());
  HttpConnection stream(running.port());
  // The stream is opened and its head read before a prompt is sent, so that a listener is there
  // when the prompt arrives.
  stream.send_request("GET", "/api/permissions/stream");
  ASSERT_EQ(stream.read_reply_head().status, 200);

  // The request does not return until the conversion ends, so it runs on a thread of its own. The
  // test goes on once the script has left its started file.
  auto exporting = std::async(std::launch::async, [&] {
    return post(running.port(), "/api/projects/acme/files/Spec.md/export-docx");
  });
  // Lets the conversion finish however the test ends, so that nothing waits on it forever.
  struct Release {
    fs::path file;
    // Locals are destroyed in reverse order, so this runs before the exporting future, whose
    // destructor waits for the request. The other way round, an early end of the test would hang
    // on the script's loop.
    ~Release() { write_file(file, ""); }
  } release{programs.path() / "release"};
  while (!fs::exists(programs.path() / "started")) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  // A prompt is answered only after someone has decided on it, so this request has to wait in the
  // background while the test reads the stream and responds.
  auto prompting = std::async(std::launch::async, [&] {
    return post_json(running.port(), "/api/permissions/prompt", R"({"tool": "Bash"})");
  });
  const std::string frame = stream.read_until("\n\n", std::chrono::seconds(20));
  // Searching backwards from position 0 can match there alone, which makes this a test of the
  // prefix. The JSON starts after its 6 characters.
  ASSERT_EQ(frame.rfind("data: ", 0), 0u) << frame;
  const Json event = Json::parse(frame.substr(6));
  EXPECT_EQ(event["tool"], "Bash");
  const auto answer = post_json(running.port(), "/api/permissions/respond",
                                Json{{"prompt_id", event["prompt_id"]}, {"decision", "deny"}}.dump());
  EXPECT_EQ(answer.status, 204);
  EXPECT_EQ(prompting.get().json()["decision"], "deny");
  // A wait of zero time just asks for the state. Still running here means that the whole exchange,
  // from prompt to decision, took place during the export.
  EXPECT_EQ(exporting.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  // Lets the script leave its loop and write the document. The destructor writes the same file
  // again later, which does no harm.
  write_file(release.file, "");
  const auto exported = exporting.get();
  EXPECT_EQ(exported.status, 200);
  EXPECT_EQ(exported.json(), (Json{{"filename", "Spec.docx"}}));
}

}  // namespace
