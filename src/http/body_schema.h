#pragma once
// Declared request bodies. An endpoint states once which members its JSON body
// has and what each must satisfy; the server checks a body against that before
// the handler runs and answers 422 with one entry per broken rule, worded like
// pydantic v2 (FastAPI) so that front ends can show the messages as they are:
//   {"detail": [{"loc": ["body", "slug"], "msg": "Field required", "type": "missing"}]}
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/json_text.h"

namespace orvik::http {

class BodySchema;
struct CompiledPattern;
struct Request;

// One broken rule: where (["body", "stages", 0, "name"]), what, and its kind.
struct FieldError {
  core::Json loc;
  std::string msg;
  std::string type;
};

// The "detail" array of a 422 answer.
core::Json validation_detail(const std::vector<FieldError>& errors);
// A record's broken field rules in the same shape, each issue's dotted
// location ("stages.0.name") placed after `prefix` (such as ["body"]), its
// whole-number parts as indexes, with the type "value_error".
core::Json validation_detail(const core::ValidationError& error, const core::Json& prefix);

// A custom rule sees the value after its type and constraints have passed and
// returns a message when the value is refused ("Value error, <message>").
using FieldCheck = std::function<std::optional<std::string>(const core::Json& value)>;

// The rule for one value: its JSON type and constraints. Built fluently:
//   Field::string().min_length(1).max_length(120).pattern("^[a-z]+$")
class Field {
  enum class Type { String, Integer, Number, Boolean, Array, Object, Any };

 public:
  static Field string();
  static Field integer();
  static Field number();
  static Field boolean();
  static Field any();
  // An array whose items follow `items`.
  static Field array(Field items);
  // Any JSON object.
  static Field object();
  // An object whose members are all of one kind ("object of string to string").
  static Field map_of(Field values);
  // An object with declared members of its own.
  static Field object(BodySchema members);

  // The member may be absent; an absent member is filled in with `fallback`.
  Field& optional(core::Json fallback = nullptr);
  // null is accepted in place of a value of the type.
  Field& nullable();
  // Strings count characters (code points); arrays count items.
  Field& min_length(std::size_t length);
  Field& max_length(std::size_t length);
  // ECMAScript regular expression, searched anywhere in the string (anchor it
  // with ^ and $ to match the whole text).
  Field& pattern(std::string regex);
  // The string must be one of these values.
  Field& one_of(std::vector<std::string> values);
  Field& minimum(std::int64_t value);
  Field& maximum(std::int64_t value);
  Field& check(FieldCheck rule);

  bool is_required() const { return required_; }
  const core::Json& fallback() const { return fallback_; }

  // Appends the errors of `value` at `loc`; may replace `value` by a
  // normalised form (members filled with their defaults).
  void validate(core::Json& value, const core::Json& loc, std::vector<FieldError>& errors) const;

 private:
  explicit Field(Type type) : type_(type) {}
  bool validate_type(core::Json& value, const core::Json& loc, std::vector<FieldError>& errors) const;
  bool validate_constraints(const core::Json& value, const core::Json& loc,
                            std::vector<FieldError>& errors) const;

  Type type_;
  bool required_ = true;
  bool nullable_ = false;
  core::Json fallback_;
  std::optional<std::size_t> min_length_;
  std::optional<std::size_t> max_length_;
  std::string pattern_text_;
  std::shared_ptr<const CompiledPattern> pattern_;  // <regex> stays out of this header
  std::vector<std::string> choices_;
  std::optional<std::int64_t> minimum_;
  std::optional<std::int64_t> maximum_;
  std::vector<FieldCheck> checks_;
  std::shared_ptr<const Field> items_;          // Array, map_of
  std::shared_ptr<const BodySchema> members_;   // object(BodySchema)
};

// The members of a JSON object, in declaration order.
class BodySchema {
 public:
  enum class Extra { Ignore, Forbid };
  enum class EmptyBody { Missing, AsEmptyObject };

  BodySchema& field(std::string name, Field rule);
  // Members not declared: ignored (default) or refused ("extra_forbidden").
  BodySchema& extra(Extra policy);
  // An empty request body: refused as missing (default) or read as {}, which
  // suits bodies whose members are all optional.
  BodySchema& empty_body(EmptyBody policy);

  // Checks an object's members at `loc`, filling absent optional members
  // with their defaults.
  void validate_members(core::Json& object, const core::Json& loc,
                        std::vector<FieldError>& errors) const;

  // Parses and checks a whole request body. Returns the accepted value, or
  // the errors (malformed JSON included: loc ["body", <position>], type
  // "json_invalid"; nesting and number limits the same way, with status 400).
  struct Outcome {
    core::Json value;
    std::vector<FieldError> errors;
    // 422 for a body that breaks its rules; 400 for one that is nested too
    // deep or holds a number beyond a double, refused while parsing.
    int status = 422;
  };
  Outcome validate_body(std::string_view body_text) const;

 private:
  std::vector<std::pair<std::string, Field>> fields_;
  Extra extra_ = Extra::Ignore;
  EmptyBody empty_body_ = EmptyBody::Missing;
};

// A required query parameter; when absent, throws the 422 answer FastAPI
// gives (loc ["query", name], "Field required").
std::string require_query_param(const Request& request, std::string_view name);

}  // namespace orvik::http
