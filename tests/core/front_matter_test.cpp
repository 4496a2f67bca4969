/*
 * Pins down how a text that opens with a "---" fenced YAML block is split into a mapping and a
 * body, and how that pair is written back. Parsing and dumping are first checked apart against
 * literal texts, then chained, so that a dump followed by a parse must give back an equal mapping.
 * The last tests take a real file in a temporary directory through one call that reads, changes
 * and rewrites its block.
 */
#include "core/front_matter.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/utf8.h"
#include "core/yaml_text.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace orvik::core;

TEST(FrontMatter, SplitsBlockAndBody) {
  struct Case {
    std::string name;
    std::string text;
    std::size_t keys;
    std::string body;
  };
  // Without a closing fence there is no block, so the whole text stays in the body and its broken
  // YAML is not an error. Blank lines around the body go only when a block was found:
  // "\nHello\n\n" behind the fence gives "Hello", while "Just text\n" keeps its newline.
  const Case cases[] = {
      {"block and body", "---\nid: a\n---\n\nHello\n\n", 1, "Hello"},
      {"no block", "Just text\n", 0, "Just text\n"},
      {"empty block", "---\n---\nBody", 0, "Body"},
      {"comment-only block", "---\n# nothing\n---\n", 0, ""},
      {"crlf", "---\r\nid: a\r\n---\r\n\r\nHi\r\n", 1, "Hi"},
      {"unclosed block is a rule", "---\nnot yaml: [\n", 0, "---\nnot yaml: [\n"},
      {"byte-order mark", "\xEF\xBB\xBF---\nid: a\n---\n", 1, ""},
      {"fence inside body", "---\na: 1\n---\ntext\n---\nmore", 1, "text\n---\nmore"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto doc = parse_front_matter(c.text);
    EXPECT_EQ(doc.meta.size(), c.keys);
    EXPECT_EQ(doc.body, c.body);
  }
}

// Once both fences are present, unreadable YAML, a sequence and a bare scalar throw, unlike the
// empty and comment-only blocks above, which count as empty mappings.
TEST(FrontMatter, RejectsBadYamlAndNonMappings) {
  EXPECT_THROW(parse_front_matter("---\na: [\n---\n"), InvalidInputError);
  EXPECT_THROW(parse_front_matter("---\n- a\n- b\n---\n"), InvalidInputError);
  EXPECT_THROW(parse_front_matter("---\njust text\n---\n"), InvalidInputError);
}

TEST(FrontMatter, WriterLayoutIsExact) {
  const Mapping meta{{"name", "Intake"},
                     {"goal", ""},
                     {"operator_inputs",
                      List{Mapping{{"key", "client"},
                                   {"label", "Client"},
                                   {"options", List{"a", "b"}}}}},
                     {"artifact_inputs", List{}},
                     {"gate", false},
                     {"capability_pack_override", Value()}};
  // Keys keep their given order, list dashes line up with the parent key, and '' keeps an empty
  // text apart from null. The three newlines after the prompt shrink to one.
  EXPECT_EQ(dump_front_matter(meta, "Prompt text\n\n\n"),
            "---\n"
            "name: Intake\n"
            "goal: ''\n"
            "operator_inputs:\n"
            "- key: client\n"
            "  label: Client\n"
            "  options:\n"
            "  - a\n"
            "  - b\n"
            "artifact_inputs: []\n"
            "gate: false\n"
            "capability_pack_override: null\n"
            "---\n"
            "\n"
            "Prompt text\n");
  EXPECT_EQ(dump_front_matter(Mapping{{"a", 1}}, ""), "---\na: 1\n---\n");
  EXPECT_EQ(dump_front_matter(Mapping{}, ""), "---\n---\n");
}

// Every text must read back as the same text, whatever it looks like.
TEST(FrontMatter, EveryTextValueRoundTrips) {
  const std::vector<std::string> texts = {
      "007", "yes", "No", "null", "~", "", "2024-01-02", "2024-01-02 10:20:30", "1.5", "1e3",
      ".inf", "0x1F", "0o17", "1:30", "y", " lead", "trail ", "a: b", "#x", "a #b", "key:",
      "- item", "? q", "[list]", "{map}", "*alias", "&anchor", "!tag", "|", ">", "'single'",
      "\"double\"", "multi\nline\n", "\nlead newline", "tab\there", "back\\slash", "caf\xc3\xa9",
      "\xe2\x80\xa8sep", "\xef\xbb\xbf" "bom", "ctrl\x01", "%percent", "@at", "`tick", "...",
      "---", "<<", "=", "true", "FALSE", "-", "12:30:45", "+1", "-0", "1_000", "Ünïcødé ✓",
      "crlf\r\nline", "😀",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    Mapping meta;
    meta.set("value", text);
    // Each text is tried as a value, a key, a list item and a nested value, because YAML can read
    // the same characters differently in each place. The empty text skips the key role.
    meta.set(text.empty() ? "empty-key" : text, "as key");
    meta.set("list", List{text, Mapping{{"inner", text}}});
    const auto doc = parse_front_matter(dump_front_matter(meta, "body"));
    EXPECT_EQ(doc.meta, meta);
    EXPECT_EQ(doc.body, "body");
  }
}

// yaml-cpp gives some escapes and stray control bytes as single bytes that are
// not UTF-8; what is read must still be text that writes back as itself.
TEST(FrontMatter, ParserBytesThatAreNotUtf8ReadAsTheirCharacters) {
  // The explicit lengths 10 and 6 keep the bytes behind the embedded NUL, where construction from
  // a plain literal would stop.
  const struct {
    std::string yaml;
    std::string value;
  } cases[] = {
      {"a: \"x\\Ny\"", "x\u0085y"},
      {"a: \"x\\_y\"", "x\u00a0y"},
      {std::string("a: 1\r\0N4 y", 10), ""}, {std::string("a: x\0N", 6), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    const auto doc = parse_front_matter("---\r\n" + c.yaml + "\r\n---\n");
    const Value* value = doc.meta.find("a");
    ASSERT_TRUE(value && value->is_text());
    EXPECT_TRUE(is_valid_utf8(value->as_text()));
    // An empty expected value leaves the exact text open; valid UTF-8 and a stable second reading
    // are still required.
    if (!c.value.empty()) {
      EXPECT_EQ(value->as_text(), c.value);
    }
    EXPECT_EQ(parse_front_matter(dump_front_matter(doc.meta, doc.body)).meta, doc.meta);
  }
}

TEST(FrontMatter, TypedValuesRoundTrip) {
  // The two DateTime values end in nullopt and 0, so both an absent and a zero last field go
  // through the text form.
  const Mapping meta{{"i", -12},
                     {"f", 0.1},
                     {"big", 1e16},
                     {"small", 1.5e-5},
                     {"b", true},
                     {"n", Value()},
                     {"d", Date{2024, 1, 2}},
                     {"dt", DateTime{Date{2024, 1, 2}, 10, 20, 30, 5, std::nullopt}},
                     {"dtz", DateTime{Date{2024, 1, 2}, 10, 20, 30, 0, 0}},
                     {"nested", Mapping{{"deep", List{List{1, 2}, Mapping{}}}}}};
  EXPECT_EQ(parse_front_matter(dump_front_matter(meta, "")).meta, meta);
}

class FrontMatterRewrite : public orvik::testing::TempDirTest {};

TEST_F(FrontMatterRewrite, ChangesKeysAndKeepsBodyOtherKeysAndTheirSpelling) {
  const fs::path file = root() / "index.md";
  orvik::testing::write_file(file,
                             "---\nslug: acme\nphase: stg::01-a\nflag: yes\ncode: 007\n"
                             "custom:\n  - x\n---\n\n# Notes\n\nKeep me.\n");
  // "slug" is removed, "phase" changes in place and "extra" goes to the end. Untouched scalars
  // keep their spelling, so flag stays yes and code stays 007, but the list under custom loses its
  // indentation.
  rewrite_front_matter(file, Mapping{{"phase", "stg::02-b"}, {"extra", 3}}, {"slug"});
  EXPECT_EQ(orvik::testing::read_file(file),
            "---\nphase: stg::02-b\nflag: yes\ncode: 007\ncustom:\n- x\nextra: 3\n---\n\n"
            "# Notes\n\nKeep me.\n");
  EXPECT_FALSE(fs::exists(root() / "index.md.tmp"));
}

TEST_F(FrontMatterRewrite, BrokenFileIsLeftUntouched) {
  const fs::path file = root() / "index.md";
  const std::string broken = "---\nslug: [\n---\nbody\n";
  orvik::testing::write_file(file, broken);
  // The block has to parse before anything is written, so a failure here leaves the old bytes in
  // place.
  EXPECT_THROW(rewrite_front_matter(file, Mapping{{"phase", "x"}}), InvalidInputError);
  EXPECT_EQ(orvik::testing::read_file(file), broken);
}

}  // namespace
