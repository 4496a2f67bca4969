// The quick reading of a few front-matter members against the whole reading:
// whatever the quick reader gives, the whole reading reads too, with the
// same value for every member asked for and no other member.
#include <array>
#include <string_view>

#include "core/errors.h"
#include "core/front_matter.h"
#include "core/front_matter_fields.h"
#include "fuzz_support.h"

using namespace orvik;

namespace {

constexpr std::array<std::string_view, 11> kWanted{
    "tags",       "client",    "phase",       "phase_entered", "open_gaps",   "open_cycles",
    "last_event", "spec_link", "bit_us_tags", "workflow_ref",  "stage_inputs"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const std::optional<core::Mapping> quick = core::read_front_matter_fields(text, kWanted);
  if (!quick) return 0;
  core::Mapping whole;
  try {
    whole = core::parse_front_matter(text).meta;
  } catch (const core::InvalidInputError&) {
    fuzz::fail("the whole reading refuses what the quick reader read");
  }
  for (const std::string_view key : kWanted) {
    const core::Value* expected = whole.find(key);
    const core::Value* got = quick->find(key);
    fuzz::check((got == nullptr) == (expected == nullptr), "the readings differ on whether a member is there");
    if (got != nullptr) {
      fuzz::check(fuzz::same_value(*got, *expected, fuzz::Spelling::Ignored), "the readings differ on a member");
    }
  }
  fuzz::check(quick->size() <= kWanted.size(), "the quick reader kept a member not asked for");
  return 0;
}
