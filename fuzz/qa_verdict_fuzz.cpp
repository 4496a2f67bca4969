// The QA verdict reader never fails, and a verdict comes with its token and
// excerpt exactly when one decided; the excerpt is valid UTF-8.
#include "core/utf8.h"
#include "fuzz_support.h"
#include "project/qa_verdict.h"

using namespace orvik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const project::QAVerdictResult result = project::parse_qa_verdict(fuzz::as_text(data, size));
  fuzz::check(result.token.has_value() == result.reasoning_excerpt.has_value(),
              "a token without an excerpt, or the reverse");
  if (result.verdict == project::QAVerdict::READY) fuzz::check(result.token.has_value(), "READY without a token");
  if (result.reasoning_excerpt) {
    fuzz::check(!core::find_utf8_fault(*result.reasoning_excerpt), "the excerpt is not UTF-8");
  }
  return 0;
}
