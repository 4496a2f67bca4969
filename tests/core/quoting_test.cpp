/*
 * Checks how quote_value wraps a text in quotes and escapes it for messages.
 */
#include "core/quoting.h"

#include <gtest/gtest.h>

namespace {

TEST(QuoteValue, ChoosesQuotesAndEscapesLikeMessagesShowThem) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // Single quotes are the default. Double quotes take over when the text holds ' but no "; with
  // both, the ' is escaped.
  const Case cases[] = {
      {"acme", "'acme'"},
      {"it's", "\"it's\""},
      {"a\\b", "'a\\\\b'"},
      {"x\n", "'x\\n'"},
      {"tab\there", "'tab\\there'"},
      {"both'\"", "'both\\'\"'"},
      {"say \"hi\"", "'say \"hi\"'"},
      {"", "''"},
      {"bell\x07", "'bell\\x07'"},
      {"caf\xc3\xa9", "'caf\xc3\xa9'"},
      {"bad\xff", "'bad\\xff'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(orvik::core::quote_value(c.input), c.expected);
  }
}

}  // namespace
