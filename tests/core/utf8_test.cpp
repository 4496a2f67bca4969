// The first fault of a text is found wherever it lies, also past long plain
// ASCII stretches that are checked several bytes at a time.
#include "core/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using orvik::core::find_utf8_fault;

TEST(Utf8Fault, FoundAtItsPositionAfterAnyAmountOfAscii) {
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t fault_at;  // within bytes; npos for valid
    const char* reason;
  };
  const std::size_t none = std::string::npos;
  const Case cases[] = {
      {"two-byte letter", "\xc3\xa9", none, ""},
      {"four-byte emoji", "\xf0\x9f\x98\x80", none, ""},
      {"lone continuation", "\x80", 0, "invalid start byte"},
      {"invalid start", "\xff", 0, "invalid start byte"},
      {"cut short", "\xe2\x82", 0, ""},
      {"bad continuation after a valid letter", "\xc3\xa9\xe2\x28\xa1", 2, "invalid continuation byte"},
      {"surrogate", "\xed\xa0\x80", 0, "invalid continuation byte"},
  };
  for (const auto& c : cases) {
    for (std::size_t before = 0; before < 20; ++before) {
      for (const std::size_t after : {std::size_t{0}, std::size_t{1}, std::size_t{9}}) {
        SCOPED_TRACE(std::string(c.name) + " after " + std::to_string(before) + " ASCII bytes, " +
                     std::to_string(after) + " behind");
        const std::string text = std::string(before, 'a') + c.bytes + std::string(after, 'z');
        const auto fault = find_utf8_fault(text);
        if (c.fault_at == none) {
          EXPECT_FALSE(fault.has_value());
          continue;
        }
        ASSERT_TRUE(fault.has_value());
        EXPECT_EQ(fault->position, before + c.fault_at);
        // A sequence cut short by the end of the text, or by a byte after it.
        const std::string reason = *c.reason ? c.reason : after == 0 ? "unexpected end of data" : "invalid continuation byte";
        EXPECT_NE(fault->message.find("in position " + std::to_string(before + c.fault_at) + ": " + reason),
                  std::string::npos)
            << fault->message;
      }
    }
  }
  EXPECT_FALSE(find_utf8_fault(std::string(100000, 'a')).has_value());
  EXPECT_EQ(find_utf8_fault(std::string(100000, 'a') + "\xff")->position, 100000u);
}

}  // namespace
