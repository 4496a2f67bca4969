/*
 * Sends GET /api/search requests to a running application whose vault holds one project with two
 * files. The first test pins down a hit's JSON and the 400 replies to bad queries, the second the
 * 409 reply of an application without a configuration. SetUp writes the vault but leaves the
 * configuration to the test, as its absence is one of the cases.
 */
#include "operator/search_routes.h"

#include <gtest/gtest.h>

#include "core/json_text.h"
#include "support/http_client_for_tests.h"
#include "support/operator_api_fixture.h"
#include "support/running_operator.h"

namespace {

using orvik::core::Json;
using orvik::testing::http_request;
using orvik::testing::RunningApp;
using orvik::testing::write_file;

class SearchRoutes : public orvik::testing::OperatorApiTest {
 protected:
  void SetUp() override {
    write_file(vault() / "projects" / "acme" / "index.md",
               "---\ntags: [ai-translator-project]\nclient: Acme\nphase: stg::01-a\nphase_entered: "
               "2026-03-02\n---\n");
    write_file(vault() / "projects" / "acme" / "brief.md",
               "Übersetzung\nThe übersetzung is due.\n");
  }
};

TEST_F(SearchRoutes, AnswersTheHitsAndRefusesABadQueryInTheBodyChecksShape) {
  save_config();
  const RunningApp running(make_app());
  const auto port = running.port();
  // %C3%9C is Ü in UTF-8, so the capitals match "Übersetzung" without regard to case, beyond ASCII
  // too. Both lines of brief.md hold the word; limit=1 keeps the first. The end of 11 counts
  // characters: in bytes it would be 12.
  const auto hits = http_request(port, "GET", "/api/search?q=%C3%9CBERSETZUNG&limit=1");
  EXPECT_EQ(hits.status, 200);
  EXPECT_EQ(hits.body, R"([{"slug": "acme", "client": "Acme", "file": "brief.md", "line": 1, )"
                       R"("snippet": "\u00dcbersetzung", "match_start": 0, "match_end": 11}])");
  EXPECT_EQ(http_request(port, "GET", "/api/search?q=due").json().size(), 1u);

  struct Case {
    const char* query;
    const char* member;
  };
  const Case refused[] = {{"", "q"},
                          {"q=", "q"},
                          {"q=x&limit=0", "limit"},
                          {"q=x&limit=501", "limit"},
                          {"q=x&limit=ten", "limit"},
                          {"q=x&limit=2.5", "limit"},
                          {"q=x&limit=-1", "limit"}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.query);
    const auto reply = http_request(port, "GET", std::string("/api/search?") + c.query);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.json()["detail"][0]["loc"], (Json{"query", c.member}));
  }
  // The highest limit taken; 501 was refused above.
  EXPECT_EQ(http_request(port, "GET", "/api/search?q=x&limit=500").status, 200);
}

TEST_F(SearchRoutes, WithoutAConfigurationThereIsNothingToSearch) {
  const RunningApp running(make_app());
  const auto reply = http_request(running.port(), "GET", "/api/search?q=x");
  EXPECT_EQ(reply.status, 409);
  EXPECT_EQ(reply.json(), (Json{{"detail", "Onboarding not complete"}}));
}

}  // namespace
