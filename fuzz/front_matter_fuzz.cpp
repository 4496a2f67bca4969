// The front-matter reader on any UTF-8 text (files that are not UTF-8 are
// refused before it): it reads or refuses with InvalidInputError, and what it
// reads, written back by our writer, reads the same again.
#include "core/errors.h"
#include "core/front_matter.h"
#include "core/utf8.h"
#include "fuzz_support.h"

using namespace orvik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  if (core::find_utf8_fault(text)) return 0;
  core::FrontMatterDocument document;
  try {
    document = core::parse_front_matter(text);
  } catch (const core::InvalidInputError&) {
    return 0;
  }
  const std::string written = core::dump_front_matter(document.meta, document.body);
  core::FrontMatterDocument again;
  try {
    again = core::parse_front_matter(written);
  } catch (const core::InvalidInputError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    fuzz::fail("the writer's output does not read back");
  }
  fuzz::check(fuzz::same_value(core::Value(document.meta), core::Value(again.meta), fuzz::Spelling::Ignored),
              "the front matter changed on a rewrite");
  return 0;
}
