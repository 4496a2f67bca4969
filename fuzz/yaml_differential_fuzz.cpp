// The fast block reader against yaml-cpp: whatever the fast reader accepts,
// yaml-cpp reads to the same values with the same plain spellings; where it
// declines, the general path reads or refuses with InvalidInputError.
#include "core/errors.h"
#include "core/yaml_block_parser.h"
#include "core/yaml_text.h"
#include "fuzz_support.h"

using namespace orvik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const std::optional<core::Value> fast = core::parse_yaml_block_subset(text);
  std::optional<core::Value> full;
  try {
    full = core::parse_yaml_with_yaml_cpp(text);
  } catch (const core::InvalidInputError&) {
  }
  if (!fast) return 0;
  fuzz::check(full.has_value(), "yaml-cpp refuses what the fast reader accepted");
  fuzz::check(fuzz::same_value(*fast, *full, fuzz::Spelling::Compared),
              "the fast reader and yaml-cpp read different values");
  return 0;
}
