/*
 * Checks JSON request bodies against rules built in code and words the failures for the client.
 * validate_body parses the text and passes the object to validate_members, which runs a Field on
 * each declared member present; a Field checks type, constraints and custom rules in that order,
 * recursing into arrays and nested objects. These calls share one error vector and one JSON value
 * changed in place, so the caller receives defaults and whole-number floats already normalised.
 * Patterns are compiled while a Field is being built, so an unsupported one throws there and not
 * during a request.
 */
#include "http/body_schema.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

#include "core/json_parse.h"
#include "core/quoting.h"
#include "core/utf8.h"
#include "http/request.h"
#include "http/response.h"

namespace orvik::http {

// A pattern from the subset of ECMAScript regular expressions that request
// schemas use, matched by hand: std::regex would run on every request that
// carries the field. Atoms are literal characters, "." (anything but a line
// end), classes ("[A-Za-z0-9._-]", "[^...]") and the escapes \d \w \s (and
// their capitals) or an escaped character; each may take "*", "+" or "?".
// "^" may open the pattern and "$" close it. Anything else (groups,
// alternation, counted repeats) is refused where the schema is built.
struct CompiledPattern {
  // One step of the pattern: the set of bytes it accepts and how many of them in a row it may
  // take.
  struct Atom {
    // Indexed by unsigned byte value. A literal beyond ASCII in a UTF-8 pattern becomes one atom
    // per byte, matched in sequence.
    std::array<bool, 256> accepts{};
    std::size_t least = 1;
    std::size_t most = 1;  // SIZE_MAX: no limit
  };
  // With this set, search tries offset 0 and no other start.
  bool anchored_start = false;
  bool anchored_end = false;
  std::vector<Atom> atoms;

  // Throws std::invalid_argument when the text leaves the supported subset.
  explicit CompiledPattern(std::string_view text);
  bool search(std::string_view text) const;

 private:
  // Tells whether the atoms from index `atom` on can match `text` starting at byte `at`.
  bool match_here(std::size_t atom, std::string_view text, std::size_t at) const;
};

namespace {

// Works on a copy, so sibling members and items can each extend the same parent location.
core::Json extend(const core::Json& loc, core::Json step) {
  core::Json out = loc;
  out.push_back(std::move(step));
  return out;
}

std::string plural(std::size_t count, std::string_view word) {
  return std::to_string(count) + " " + std::string(word) + (count == 1 ? "" : "s");
}

// "'a'", "'a' or 'b'", "'a', 'b' or 'c'", as pydantic lists literal choices.
std::string list_choices(const std::vector<std::string>& choices) {
  std::string text;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    // With three choices, i = 1 adds ", " and i = 2, the last, adds " or ".
    if (i > 0) text += (i + 1 == choices.size()) ? " or " : ", ";
    text += core::quote_value(choices[i]);
  }
  return text;
}

// The bound sits just under 2^63 (about 9.223e18), so a value that passes can be cast to int64_t
// without overflow. 3.0 passes; 3.5, NaN and infinity do not.
bool is_integral(double value) {
  return std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 9.2e18;
}

using Accepts = std::array<bool, 256>;

[[noreturn]] void unsupported(std::string_view pattern, std::string_view what) {
  throw std::invalid_argument("pattern " + std::string(pattern) + ": " + std::string(what) +
                              " is not supported");
}

void accept_range(Accepts& accepts, unsigned char from, unsigned char to) {
  // The counter is wider than a byte: an unsigned char would wrap from 255 to 0 and never end a
  // range whose upper bound is 255.
  for (unsigned c = from; c <= to; ++c) accepts[c] = true;
}

// \d, \w, \s and their complements, or the escaped character itself.
Accepts escape_class(char letter) {
  Accepts accepts{};
  // Setting bit 0x20 folds an ASCII capital to lower case: 'D' (0x44) becomes 'd' (0x64).
  // Comparing with the original letter later tells \D from \d.
  const char lower = static_cast<char>(letter | 0x20);
  if (lower == 'd' || lower == 'w' || lower == 's') {
    if (lower == 'd' || lower == 'w') accept_range(accepts, '0', '9');
    if (lower == 'w') {
      accept_range(accepts, 'a', 'z');
      accept_range(accepts, 'A', 'Z');
      accepts['_'] = true;
    }
    if (lower == 's') {
      for (unsigned char c : std::string_view(" \t\n\v\f\r")) accepts[c] = true;
    }
    if (letter != lower) {
      // The complement spans all 256 values, so \D, \W and \S also accept the bytes of non-ASCII
      // characters.
      for (auto& accepted : accepts) accepted = !accepted;
    }
    return accepts;
  }
  accepts[static_cast<unsigned char>(letter)] = true;
  return accepts;
}

// Punctuation that may follow a backslash outside a class. Letters are absent, so \b or \n there
// is refused instead of being read as a plain "b" or "n".
bool is_plain_escape(char c) {
  return std::string_view("\\^$.|?*+()[]{}/-").find(c) != std::string_view::npos;
}

}  // namespace

// Reads left to right with i at the next unread byte; each turn builds one atom and then its
// optional quantifier. "^[a-z]+$" sets both anchors and leaves a single atom with least 1 and no
// upper limit.
CompiledPattern::CompiledPattern(std::string_view pattern) {
  std::size_t i = 0;
  if (i < pattern.size() && pattern[i] == '^') anchored_start = true, ++i;
  while (i < pattern.size()) {
    const char c = pattern[i];
    // Only a "$" in last place is an anchor. An escaped one never gets here, because the escape
    // branch consumes both characters at once.
    if (c == '$' && i + 1 == pattern.size()) {
      anchored_end = true;
      break;
    }
    Atom atom;
    if (c == '[') {
      ++i;
      const bool negated = i < pattern.size() && pattern[i] == '^';
      if (negated) ++i;
      bool first = true;
      // `first` is cleared in the loop step, which `continue` runs too, so it is true for the
      // first member alone and "[]" is refused as empty.
      for (;; first = false) {
        if (i >= pattern.size()) unsupported(pattern, "an unclosed class");
        if (pattern[i] == ']' && !first) break;
        if (pattern[i] == ']') unsupported(pattern, "an empty class");
        auto from = static_cast<unsigned char>(pattern[i]);
        if (from == '\\') {
          if (++i >= pattern.size()) unsupported(pattern, "a trailing escape");
          const Accepts escaped = escape_class(pattern[i]);
          // Merged with "or", so that in "[.\d]" the digits join the dot already accepted.
          for (std::size_t k = 0; k < escaped.size(); ++k) atom.accepts[k] = atom.accepts[k] || escaped[k];
          ++i;
          continue;
        }
        // A literal "[" inside a class has to be written "\[", which the escape branch above
        // takes.
        if (from == '[') unsupported(pattern, "a nested class");
        // "a-z" is a range; a "-" first or last is itself.
        if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
          const auto to = static_cast<unsigned char>(pattern[i + 2]);
          if (to == '\\' || to == '[') unsupported(pattern, "an escape ending a range");
          // Without this, "z-a" would add nothing to the class and the mistake in the schema would
          // go unnoticed.
          if (to < from) unsupported(pattern, "a reversed range");
          accept_range(atom.accepts, from, to);
          // Steps over both ends and the dash: "a-z" is three characters. In "[a-]" the character
          // after the dash is "]", so "a" and "-" are each added by the other branch.
          i += 3;
        } else {
          atom.accepts[from] = true;
          ++i;
        }
      }
      ++i;  // the "]"
      // Inverted only once the class is complete, since members are collected as accepted bytes.
      // "[^/]" therefore accepts every byte but the slash, line ends included, unlike ".".
      if (negated) {
        for (auto& accepted : atom.accepts) accepted = !accepted;
      }
    } else if (c == '\\') {
      if (i + 1 >= pattern.size()) unsupported(pattern, "a trailing escape");
      const char letter = pattern[i + 1];
      const char lower = static_cast<char>(letter | 0x20);
      // Has to come before escape_class, which takes a letter it does not know as that letter
      // itself.
      if (!is_plain_escape(letter) && lower != 'd' && lower != 'w' && lower != 's')
        unsupported(pattern, std::string("the escape \\") + letter);
      atom.accepts = escape_class(letter);
      i += 2;
    } else if (c == '.') {
      atom.accepts.fill(true);
      atom.accepts['\n'] = atom.accepts['\r'] = false;
      ++i;
    } else if (std::string_view("()|{}^$*+?]").find(c) != std::string_view::npos) {
      // A quantifier that reaches this point has no atom before it, as in "*a" or "^+". The "{" of
      // "a{2}" ends up here too, after "a" has become an atom.
      unsupported(pattern, std::string("'") + c + "' here");
    } else {
      atom.accepts[static_cast<unsigned char>(c)] = true;
      ++i;
    }
    if (i < pattern.size()) {
      const char quantifier = pattern[i];
      if (quantifier == '*' || quantifier == '+' || quantifier == '?') {
        // "*" gives 0 to unlimited, "+" 1 to unlimited and "?" 0 to 1; an atom with no quantifier
        // keeps exactly 1.
        atom.least = quantifier == '+' ? 1 : 0;
        atom.most = quantifier == '?' ? 1 : SIZE_MAX;
        ++i;
        // Refuses "a+?" and "a**" by name; otherwise the second sign would start the next turn and
        // be reported as misplaced.
        if (i < pattern.size() && (pattern[i] == '?' || pattern[i] == '*' || pattern[i] == '+'))
          unsupported(pattern, "a lazy or repeated quantifier");
      }
    }
    atoms.push_back(atom);
  }
}

// Greedy with backtracking, as the regex engine tries its choices; whether a
// match exists does not depend on the order, only the cost does.
bool CompiledPattern::match_here(std::size_t index, std::string_view text, std::size_t at) const {
  // Every atom has been placed. Without "$" any text may follow; with it the match has to end
  // where the text does.
  if (index == atoms.size()) return !anchored_end || at == text.size();
  const Atom& atom = atoms[index];
  std::size_t taken = 0;
  // Finds the longest run this atom can take, bounded by its limit and by the end of the text.
  while (taken < atom.most && at + taken < text.size() &&
         atom.accepts[static_cast<unsigned char>(text[at + taken])])
    ++taken;
  // Tries taken, taken - 1 and so on down to least; a run of 3 with least 1 tries 3, 2, 1. The
  // test precedes the decrement, so the unsigned count is not used after passing zero, and a run
  // shorter than least tries nothing.
  for (std::size_t count = taken + 1; count-- > atom.least;) {
    // "a+ab" on "aaab": the first atom takes three, the next finds "b" and fails, so it gives one
    // back and the rest fits. Recursion goes one level per atom, so its depth follows the
    // pattern's length and not the text's.
    if (match_here(index + 1, text, at + count)) return true;
  }
  return false;
}

bool CompiledPattern::search(std::string_view text) const {
  if (anchored_start) return match_here(0, text, 0);
  // Includes the offset just past the end, so an empty text gets one try and "x*$" can match the
  // empty end of "ab".
  for (std::size_t start = 0; start <= text.size(); ++start) {
    if (match_here(0, text, start)) return true;
  }
  return false;
}

// Keeps the order in which the errors were found; no errors give an empty array.
core::Json validation_detail(const std::vector<FieldError>& errors) {
  core::Json detail = core::Json::array();
  for (const auto& error : errors) {
    detail.push_back(core::Json{{"loc", error.loc}, {"msg", error.msg}, {"type", error.type}});
  }
  return detail;
}

core::Json validation_detail(const core::ValidationError& error, const core::Json& prefix) {
  std::vector<FieldError> errors;
  for (const auto& issue : error.issues()) {
    core::Json location = prefix;
    const std::string& dotted = issue.location;
    std::size_t start = 0;
    // "stages.0.name" yields "stages", 0 and "name", and the loop ends when start reaches 14, past
    // the length of 13. An empty location adds nothing and leaves the prefix alone.
    while (!dotted.empty() && start <= dotted.size()) {
      // find returns npos for the last part; min turns that into the end of the string.
      const std::size_t end = std::min(dotted.find('.', start), dotted.size());
      const std::string part = dotted.substr(start, end - start);
      // Nine digits at most keep the number under a billion, so stoi cannot overflow a 32-bit int.
      // A longer run of digits stays a string.
      const bool is_index = !part.empty() && part.size() < 10 &&
                            part.find_first_not_of("0123456789") == std::string::npos;
      location.push_back(is_index ? core::Json(std::stoi(part)) : core::Json(part));
      start = end + 1;
    }
    errors.push_back(FieldError{std::move(location), issue.message, "value_error"});
  }
  return validation_detail(errors);
}

Field Field::string() { return Field(Type::String); }
Field Field::integer() { return Field(Type::Integer); }
Field Field::number() { return Field(Type::Number); }
Field Field::boolean() { return Field(Type::Boolean); }
Field Field::any() { return Field(Type::Any); }
Field Field::object() { return Field(Type::Object); }

// The item rule is held through a shared pointer to const: a Field cannot contain itself by value,
// and copies of the array rule share one item rule.
Field Field::array(Field items) {
  Field field(Type::Array);
  field.items_ = std::make_shared<const Field>(std::move(items));
  return field;
}

// An Object with items_ set is how validate_type recognises a map: keys are free and each value
// follows the one rule.
Field Field::map_of(Field values) {
  Field field(Type::Object);
  field.items_ = std::make_shared<const Field>(std::move(values));
  return field;
}

Field Field::object(BodySchema members) {
  Field field(Type::Object);
  field.members_ = std::make_shared<const BodySchema>(std::move(members));
  return field;
}

// validate_members inserts the fallback without checking it, so the default null needs no
// nullable(). A null that the client sends is a present value and still does.
Field& Field::optional(core::Json fallback) {
  required_ = false;
  fallback_ = std::move(fallback);
  return *this;
}

Field& Field::nullable() {
  nullable_ = true;
  return *this;
}

Field& Field::min_length(std::size_t length) {
  min_length_ = length;
  return *this;
}

Field& Field::max_length(std::size_t length) {
  max_length_ = length;
  return *this;
}

Field& Field::pattern(std::string regex) {
  // Compiled first because the next statement moves the text away. The text is kept for the error
  // message.
  pattern_ = std::make_shared<const CompiledPattern>(regex);
  pattern_text_ = std::move(regex);
  return *this;
}

// An empty list means no restriction, not that every string is refused.
Field& Field::one_of(std::vector<std::string> values) {
  choices_ = std::move(values);
  return *this;
}

Field& Field::minimum(std::int64_t value) {
  minimum_ = value;
  return *this;
}

Field& Field::maximum(std::int64_t value) {
  maximum_ = value;
  return *this;
}

Field& Field::check(FieldCheck rule) {
  checks_.push_back(std::move(rule));
  return *this;
}

// A null accepted here skips the constraints and the custom rules as well, so a rule added with
// check() need not expect the null that nullable() allows.
void Field::validate(core::Json& value, const core::Json& loc, std::vector<FieldError>& errors) const {
  if (value.is_null() && nullable_) return;
  // The vector already holds errors from other members, so a change in its size, not emptiness,
  // shows whether this value or something inside it failed.
  const std::size_t errors_before = errors.size();
  if (!validate_type(value, loc, errors)) return;
  if (!validate_constraints(value, loc, errors)) return;
  // Custom rules see only values that passed everything else, nested members included.
  if (errors.size() != errors_before) return;
  for (const auto& rule : checks_) {
    // Rules run in the order they were added and the first refusal ends the list, so a later rule
    // may rely on the earlier ones.
    if (auto message = rule(value)) {
      errors.push_back({loc, "Value error, " + *message, "value_error"});
      return;
    }
  }
}

// False means that this value itself has the wrong type. Errors inside an array or object are
// appended but still return true, so a list with a bad item also has its length checked.
bool Field::validate_type(core::Json& value, const core::Json& loc,
                          std::vector<FieldError>& errors) const {
  switch (type_) {
    case Type::String:
      if (value.is_string()) return true;
      errors.push_back({loc, "Input should be a valid string", "string_type"});
      return false;
    case Type::Integer:
      if (value.is_number_integer()) return true;
      if (value.is_number_float()) {
        const double number = value.get<double>();
        if (is_integral(number)) {
          // Replaces 3.0 by the integer 3 in the body itself, so later readers find an integer;
          // 3.5 is refused.
          value = static_cast<std::int64_t>(number);
          return true;
        }
        errors.push_back({loc, "Input should be a valid integer, got a number with a fractional part",
                          "int_from_float"});
        return false;
      }
      errors.push_back({loc, "Input should be a valid integer", "int_type"});
      return false;
    case Type::Number:
      if (value.is_number()) return true;
      errors.push_back({loc, "Input should be a valid number", "float_type"});
      return false;
    case Type::Boolean:
      if (value.is_boolean()) return true;
      errors.push_back({loc, "Input should be a valid boolean", "bool_type"});
      return false;
    case Type::Array:
      if (!value.is_array()) {
        errors.push_back({loc, "Input should be a valid list", "list_type"});
        return false;
      }
      if (items_) {
        // Each item is passed by reference, so its normalised form lands in the array. The index
        // becomes the last step of the location.
        for (std::size_t i = 0; i < value.size(); ++i) items_->validate(value[i], extend(loc, i), errors);
      }
      return true;
    case Type::Object:
      if (!value.is_object()) {
        // Declared members and free-form objects have different messages and type codes.
        if (members_) {
          errors.push_back({loc, "Input should be a valid dictionary or object to extract fields from",
                            "model_attributes_type"});
        } else {
          errors.push_back({loc, "Input should be a valid dictionary", "dict_type"});
        }
        return false;
      }
      // The factories set members_ or items_, not both, so only one of these two steps applies; a
      // plain object() has neither and accepts any members.
      if (members_) members_->validate_members(value, loc, errors);
      if (items_) {
        for (auto& [key, item] : value.items()) items_->validate(item, extend(loc, key), errors);
      }
      return true;
    case Type::Any:
      return true;
  }
  return true;
}

// Branches on the JSON type found, not on the declared one, so limits on an any() field apply to
// whichever strings, arrays or numbers arrive. The first broken constraint returns, giving at most
// one error here per value.
bool Field::validate_constraints(const core::Json& value, const core::Json& loc,
                                 std::vector<FieldError>& errors) const {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    // Counted in code points: an "é" stored as two bytes counts as one character.
    const std::size_t length = core::count_code_points(text);
    if (min_length_ && length < *min_length_) {
      errors.push_back({loc, "String should have at least " + plural(*min_length_, "character"),
                        "string_too_short"});
      return false;
    }
    if (max_length_ && length > *max_length_) {
      errors.push_back({loc, "String should have at most " + plural(*max_length_, "character"),
                        "string_too_long"});
      return false;
    }
    // Comes after the length checks, so max_length also bounds the text on which the matcher may
    // have to backtrack.
    if (pattern_ && !pattern_->search(text)) {
      errors.push_back({loc, "String should match pattern '" + pattern_text_ + "'",
                        "string_pattern_mismatch"});
      return false;
    }
    if (!choices_.empty() && std::find(choices_.begin(), choices_.end(), text) == choices_.end()) {
      errors.push_back({loc, "Input should be " + list_choices(choices_), "literal_error"});
      return false;
    }
    return true;
  }
  if (value.is_array()) {
    const std::size_t length = value.size();
    // Completes messages such as "List should have at least 2 items after validation, not 1".
    const std::string actual = ", not " + std::to_string(length);
    if (min_length_ && length < *min_length_) {
      errors.push_back({loc,
                        "List should have at least " + plural(*min_length_, "item") +
                            " after validation" + actual,
                        "too_short"});
      return false;
    }
    if (max_length_ && length > *max_length_) {
      errors.push_back({loc,
                        "List should have at most " + plural(*max_length_, "item") +
                            " after validation" + actual,
                        "too_long"});
      return false;
    }
    return true;
  }
  if (value.is_number()) {
    // One comparison serves integers and floats. Both bounds are inclusive: minimum(1) accepts 1
    // and refuses 0.5.
    const double number = value.get<double>();
    if (minimum_ && number < static_cast<double>(*minimum_)) {
      errors.push_back({loc, "Input should be greater than or equal to " + std::to_string(*minimum_),
                        "greater_than_equal"});
      return false;
    }
    if (maximum_ && number > static_cast<double>(*maximum_)) {
      errors.push_back({loc, "Input should be less than or equal to " + std::to_string(*maximum_),
                        "less_than_equal"});
      return false;
    }
  }
  return true;
}

BodySchema& BodySchema::field(std::string name, Field rule) {
  // Declaration order is also the order in which members are checked and their errors listed.
  fields_.emplace_back(std::move(name), std::move(rule));
  return *this;
}

BodySchema& BodySchema::extra(Extra policy) {
  extra_ = policy;
  return *this;
}

BodySchema& BodySchema::empty_body(EmptyBody policy) {
  empty_body_ = policy;
  return *this;
}

// Expects an object; both callers test that first. It carries on after a failed member, so one
// answer can list errors for several.
void BodySchema::validate_members(core::Json& object, const core::Json& loc,
                                  std::vector<FieldError>& errors) const {
  for (const auto& [name, rule] : fields_) {
    const auto found = object.find(name);
    // A member that is present with null counts as found and is judged by its rule, not replaced
    // by the fallback.
    if (found != object.end()) {
      rule.validate(*found, extend(loc, name), errors);
    } else if (rule.is_required()) {
      errors.push_back({extend(loc, name), "Field required", "missing"});
    } else {
      object[name] = rule.fallback();
    }
  }
  if (extra_ == Extra::Ignore) return;
  // Runs after the defaults are filled in, which does no harm because those names are declared.
  // Undeclared members are thus listed after the errors of the declared ones.
  for (const auto& member : object.items()) {
    const std::string& key = member.key();  // named: clang 14 cannot capture a structured binding
    const bool declared = std::any_of(fields_.begin(), fields_.end(),
                                      [&](const auto& field) { return field.first == key; });
    if (!declared) errors.push_back({extend(loc, key), "Extra inputs are not permitted", "extra_forbidden"});
  }
}

BodySchema::Outcome BodySchema::validate_body(std::string_view body_text) const {
  const core::Json loc = core::Json::array({"body"});
  Outcome outcome;
  // Only a body of zero bytes counts as empty; one made of blanks goes to the parser.
  if (body_text.empty()) {
    if (empty_body_ == EmptyBody::Missing) {
      outcome.errors.push_back({loc, "Field required", "missing"});
      return outcome;
    }
    // The substitute {} still passes through validate_members below, so defaults are filled in and
    // a required member is still reported.
    outcome.value = core::Json::object();
  } else {
    core::JsonReading reading = core::read_json(body_text);
    if (reading.fault) {
      // Clients are told the character offset of the fault, as Python's decoder does.
      const std::size_t byte = std::min(reading.fault->offset, body_text.size());
      // Turns a byte offset into a character offset: a fault at byte 6 that follows one two-byte
      // character is reported as 5.
      const auto position = core::count_code_points(body_text.substr(0, byte));
      // Text too deep or numbers too large to hold are refused as a bad request
      // rather than an invalid one: nothing was built to check.
      const bool beyond_limits = reading.fault->kind != core::JsonFault::Kind::malformed;
      outcome.errors.push_back({extend(loc, position),
                                beyond_limits ? "JSON decode error, " + reading.fault->message : "JSON decode error",
                                "json_invalid"});
      if (beyond_limits) outcome.status = 400;
      return outcome;
    }
    outcome.value = std::move(reading.value);
  }
  if (!outcome.value.is_object()) {
    outcome.errors.push_back(
        {loc, "Input should be a valid dictionary or object to extract fields from", "model_attributes_type"});
    return outcome;
  }
  // Defaults are written into outcome.value even when other members fail, so a caller has to look
  // at errors before using the value.
  validate_members(outcome.value, loc, outcome.errors);
  return outcome;
}

// Meant for use inside a handler: the HttpError it throws is turned into the response by
// Dispatcher::translate.
std::string require_query_param(const Request& request, std::string_view name) {
  if (auto value = request.query_param(name)) return *value;
  const std::vector<FieldError> errors{
      {core::Json::array({"query", std::string(name)}), "Field required", "missing"}};
  throw HttpError(422, validation_detail(errors));
}

}  // namespace orvik::http
