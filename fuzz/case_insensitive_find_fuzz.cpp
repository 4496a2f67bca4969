// The case-insensitive finder against lowering both texts and searching the
// lowered one. The input's first line is the query, the rest the text; for
// UTF-8 text that does not need lowering, every match the finder gives, one
// after another, is the one lowering gives.
#include <optional>
#include <string>
#include <string_view>

#include "core/case_folding.h"
#include "core/case_insensitive_find.h"
#include "core/utf8.h"
#include "fuzz_support.h"

using namespace orvik;

namespace {

// Where lowering both finds the query in the text from `from` on, in the
// text's bytes; npos for nowhere.
std::size_t lowered_start(std::string_view text, std::string_view lowered_query, std::size_t from) {
  std::string lowered;
  core::append_lower_case(lowered, text.substr(from));
  const std::size_t at = lowered.find(lowered_query);
  if (at == std::string::npos) return std::string::npos;
  const std::size_t before = core::count_code_points(std::string_view(lowered).substr(0, at));
  return from + core::take_code_points(text.substr(from), before).size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  const std::size_t feed = input.find('\n');
  if (feed == std::string_view::npos) return 0;
  const std::string_view query = input.substr(0, feed);
  const std::string_view text = input.substr(feed + 1);
  const auto finder = core::CaseInsensitiveFinder::for_query(query);
  if (!finder) return 0;
  const auto first = finder->find(text, 0);  // any bytes: within bounds
  if (!core::is_valid_utf8(text) || finder->needs_lowering(text)) return 0;
  std::string lowered_query;
  core::append_lower_case(lowered_query, query);
  std::optional<core::FoundSpan> found = first;
  for (std::size_t from = 0;;) {
    const std::size_t expected = lowered_start(text, lowered_query, from);
    fuzz::check(found.has_value() == (expected != std::string::npos),
                "the finder and lowering disagree on a match");
    if (!found) return 0;
    fuzz::check(found->start == expected, "the finder's match starts elsewhere");
    fuzz::check(core::count_code_points(text.substr(found->start, found->end - found->start)) ==
                    core::count_code_points(lowered_query),
                "the finder's match is not as long as the query");
    from = found->start + core::take_code_points(text.substr(found->start), 1).size();
    found = finder->find(text, from);
  }
}
