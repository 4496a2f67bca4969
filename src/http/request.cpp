/*
 * Turns a raw request target into paths and decoded query pairs, and holds the lookups for
 * methods, headers and parameters. parse_target cuts the query at its delimiters before decoding,
 * so an encoded "&" or "=" stays data. It keeps the encoded path beside the decoded one:
 * split_path needs the encoded form to find the real "/" separators, and decode_segment then
 * decodes one segment at a time.
 */
#include "http/request.h"

#include <array>
#include <stdexcept>

namespace orvik::http {

namespace {

constexpr std::array<std::pair<Method, std::string_view>, 7> kMethodNames{{
    {Method::Get, "GET"},
    {Method::Head, "HEAD"},
    {Method::Post, "POST"},
    {Method::Put, "PUT"},
    {Method::Patch, "PATCH"},
    {Method::Delete, "DELETE"},
    {Method::Options, "OPTIONS"},
}};

// Folds ASCII letters only, so the result doesn't depend on the locale and bytes above 127 stay as
// they are.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

enum class PlusMeans { Plus, Space };

// Lenient on purpose: a "%" not followed by two hex digits stays as it is,
// as browsers and curl users sometimes send such targets.
std::string percent_decode(std::string_view text, PlusMeans plus) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Both digits must lie inside the text: in "%4" the index i + 2 is past the end, so the "%" is
    // copied as it stands.
    if (c == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        // Skips the two digits, so decoded output is not decoded again: "%2541" gives "%41", not
        // "A".
        i += 2;
        continue;
      }
    }
    out += (c == '+' && plus == PlusMeans::Space) ? ' ' : c;
  }
  return out;
}

}  // namespace

std::string_view method_name(Method method) {
  for (const auto& [m, name] : kMethodNames) {
    if (m == method) return name;
  }
  return "OTHER";
}

// The comparison is case-sensitive: "get" gives Method::Other, not Method::Get.
Method method_from_name(std::string_view name) {
  for (const auto& [m, known] : kMethodNames) {
    if (known == name) return m;
  }
  return Method::Other;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

void Headers::add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

void Headers::set(std::string name, std::string value) {
  // Erasing before appending leaves one field, which moves to the end of the order even if the
  // name was there earlier.
  std::erase_if(fields_, [&](const auto& field) { return equals_ignoring_case(field.first, name); });
  fields_.emplace_back(std::move(name), std::move(value));
}

// The first matching field wins. The view points into the stored value, so a later add or set can
// leave it dangling.
std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const auto& [key, value] : fields_) {
    if (equals_ignoring_case(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

const std::string& Request::param(std::string_view name) const {
  const auto found = path_params.find(name);
  if (found == path_params.end()) {
    throw std::out_of_range("route declares no path parameter " + std::string(name));
  }
  return found->second;
}

std::optional<std::string> Request::query_param(std::string_view name) const {
  for (const auto& [key, value] : query) {
    if (key == name) return value;
  }
  return std::nullopt;
}

std::string decode_segment(std::string_view encoded) {
  return percent_decode(encoded, PlusMeans::Plus);
}

std::vector<std::string_view> split_path(std::string_view encoded_path) {
  std::vector<std::string_view> segments;
  // No segments at all for an empty or relative path, whereas "/" gives one empty segment and
  // "/a/" gives "a" and "".
  if (encoded_path.empty() || encoded_path.front() != '/') return segments;
  std::size_t start = 1;
  while (true) {
    const std::size_t slash = encoded_path.find('/', start);
    if (slash == std::string_view::npos) {
      segments.push_back(encoded_path.substr(start));
      return segments;
    }
    segments.push_back(encoded_path.substr(start, slash - start));
    start = slash + 1;
  }
}

bool parse_target(Request& request) {
  const std::string_view target = request.target;
  if (target.empty() || target.front() != '/') return false;
  const std::size_t question = target.find('?');
  // Without a "?" the position is npos, and substr then takes the whole target.
  request.path = std::string(target.substr(0, question));
  request.decoded_path = percent_decode(request.path, PlusMeans::Plus);
  request.query.clear();
  if (question == std::string_view::npos) return true;
  std::string_view rest = target.substr(question + 1);
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    // A missing "&" makes this the last pair; the empty rest ends the loop.
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    if (pair.empty()) continue;
    // Only the first "=" separates, so "a=b=c" gives the value "b=c"; "flag" without one gives an
    // empty value.
    const std::size_t equals = pair.find('=');
    const std::string_view key = pair.substr(0, equals);
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view{} : pair.substr(equals + 1);
    request.query.emplace_back(percent_decode(key, PlusMeans::Space),
                               percent_decode(value, PlusMeans::Space));
  }
  return true;
}

}  // namespace orvik::http
