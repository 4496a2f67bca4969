/*
 * Supplies one table of input lines, each paired with the verdict expected from the one-pass
 * reading, so that readers can be checked against the same cases. Most token lines and most broken
 * ones come from a single template that is valid by itself, which leaves the inserted part as the
 * reason for the verdict. The rest are written out whole because their outer structure is what
 * varies.
 */
#pragma once
// Agent stream-JSON output lines of every shape the readers meet: each event
// kind the protocol knows, unknown kinds, stream events that carry no token,
// broken JSON, non-ASCII and escapes, numbers of every form, nested content,
// repeated members, deep nesting and a huge line. `one_pass` says how the
// one-pass reading should take the line: as a token, as a stream event with
// nothing in it, or not at all (left to the whole reading).
#include <string>
#include <vector>

namespace orvik::testing {

// `undecided` does not mean broken: valid lines of other kinds, such as a result or a tool use,
// get it too. `token` covers a text delta whose text is a string, empty, null or absent, while a
// text of another type, such as a number, is undecided. `nothing` needs a well-formed stream
// event, yet one without any event member still qualifies.
enum class OnePass { token, nothing, undecided };

struct AgentOutputLine {
  std::string label;
  // Holds raw bytes without a closing line break. One case has a line break inside its text, so
  // joining the lines with '\n' and splitting them again would not give the same table back.
  std::string line;
  OnePass one_pass;
};

// A token line around `delta_members` (the members of `delta` after its type).
inline std::string stream_delta_line(const std::string& delta_members, const std::string& tail = "") {
  // Both parameters are pasted in unchecked, which is how the broken cases are made.
  // `delta_members` follows a comma, so an empty string would already give invalid JSON. `tail`
  // lands in the outermost object after its last member and must bring its own comma: ,"n":01 ends
  // the line with "parent_tool_use_id":null,"n":01} and only the leading zero is wrong.
  return R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta",)" +
         delta_members + R"(}},"session_id":"s-1","parent_tool_use_id":null)" + tail + "}";
}

// nested(2, "1") gives [[1]]. As a member of the outermost object the arrays start one level down,
// so nested(99, "1") reaches depth 100, which is still taken, and nested(100, "1") reaches 101,
// which is not. `depth` must not be negative: the cast would turn it into a huge length.
inline std::string nested(int depth, const std::string& inner) {
  return std::string(static_cast<std::size_t>(depth), '[') + inner + std::string(static_cast<std::size_t>(depth), ']');
}

// Builds the whole table on each call, including a text of 1 << 20 (1048576) letters that is
// copied from the initialiser list into the vector, so a caller with several loops does better to
// keep the result. Repeated members show why a verdict has to wait for the end of the line: a
// complete text delta becomes `nothing` when a later "event":5 replaces it, and `undecided` when a
// later "type":"user" does.
inline std::vector<AgentOutputLine> agent_output_lines() {
  using P = OnePass;
  return {
      // Tokens.
      {"plain token", stream_delta_line(R"("text":"tok ")"), P::token},
      {"empty text", stream_delta_line(R"("text":"")"), P::token},
      {"short escapes", stream_delta_line(R"("text":"a\"b\\c\/d\be\ff\ng\rh\ti")"), P::token},
      {"unicode escapes", stream_delta_line(R"("text":"caf\u00e9 \u4e2d \u0000 \u001f \u007f \uFFFF")"), P::token},
      {"surrogate pair", stream_delta_line(R"("text":"\ud83d\ude00 \uD834\uDD1E")"), P::token},
      {"raw non-ASCII", stream_delta_line("\"text\":\"na\xc3\xafve \xe4\xb8\xad \xf0\x9f\x98\x80 \xef\xbf\xbd\""),
       P::token},
      {"text null", stream_delta_line(R"("text":null)"), P::token},
      {"text absent", stream_delta_line(R"("other":1)"), P::token},
      {"text repeated: the last wins", stream_delta_line(R"("text":"first","text":"last")"), P::token},
      {"escaped member name and type",
       R"({"t\u0079pe":"stream\u005fevent","event":{"type":"content_block_delta","delta":{"type":"text_delta","te\u0078t":"x"}}})",
       P::token},
      {"white space everywhere",
       " \t{ \"type\" :\r\n\"stream_event\" , \"event\" : { \"type\" : \"content_block_delta\" , \"delta\" : "
       "{ \"type\" : \"text_delta\" , \"text\" : \"w\" } } } \t ",
       P::token},
      {"numbers of every form",
       stream_delta_line(R"("text":"n")",
                         R"(,"n":[0,-0,12,-7,1.5,-0.25,1e3,1E+3,2.5e-3,-4E-2,9223372036854775807,)"
                         R"(18446744073709551616,123456789012345678901234567890,1e308,4.9e-324,1e-400])"),
       P::token},
      {"other members of every kind",
       stream_delta_line(R"("text":"o")", R"(,"a":[],"b":{},"c":[true,false,null,{"d":[{"e":"f"}]}],"g":"\u00e9")"),
       P::token},
      {"nested 100 deep beside", stream_delta_line(R"("text":"deep")", ",\"x\":" + nested(99, "1")), P::token},
      {"type repeated: the last wins",
       R"({"type":"assistant","type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"t"}}})",
       P::token},
      {"huge text", stream_delta_line("\"text\":\"" + std::string(1 << 20, 'h') + "\\n\xc3\xa9\""), P::token},
      // Stream events with nothing in them.
      {"tool input delta",
       R"({"type":"stream_event","event":{"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"a\":"}}})",
       P::nothing},
      {"block start", R"({"type":"stream_event","event":{"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}}})",
       P::nothing},
      {"message stop", R"({"type":"stream_event","event":{"type":"message_stop"}})", P::nothing},
      {"event not an object", R"({"type":"stream_event","event":[{"type":"content_block_delta"}]})", P::nothing},
      {"event repeated: the last wins",
       R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"a"}},"event":5})",
       P::nothing},
      {"delta repeated: the last wins",
       R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"a"},"delta":{"text":"b"}}})",
       P::nothing},
      {"no event", R"({"type":"stream_event"})", P::nothing},
      // Left to the whole reading.
      {"text a number", stream_delta_line(R"("text":-1.5e3)"), P::undecided},
      {"text an object", stream_delta_line(R"("text":{"a":[1,"\u00e9"]})"), P::undecided},
      {"type repeated: not a stream event at last",
       R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"t"}},"type":"user"})",
       P::undecided},
      {"system init",
       R"({"type":"system","subtype":"init","session_id":"sess-\u00e9","tools":["Read"],"model":"m"})", P::undecided},
      {"tool use with nested input",
       R"({"type":"assistant","message":{"content":[{"type":"text","text":"x"},{"type":"tool_use","id":"t1","name":"Write",)"
       R"("input":{"path":"a\u00e9.md","n":-3,"f":2.5e-7,"big":1E+300,"list":[1,[2,{"k":null}]],"ok":true}}]}})",
       P::undecided},
      {"tool result with content blocks",
       R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t1","is_error":0,)"
       R"("content":[{"type":"text","text":"one"},{"type":"image"},{"type":"text","text":"two\u2014"}]}]}})",
       P::undecided},
      {"tool result failed", R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t2","is_error":true,"content":"no"}]}})",
       P::undecided},
      {"result with usage",
       R"({"type":"result","subtype":"success","total_cost_usd":0.0123,"duration_ms":1500,"num_turns":3,)"
       R"("usage":{"input_tokens":10,"output_tokens":-1,"cache_read_input_tokens":2.5,"cache_creation_input_tokens":null}})",
       P::undecided},
      {"result failed", R"({"type":"result","subtype":"error_during_execution","is_error":true,"error":"boom \u00e9"})",
       P::undecided},
      {"unknown kind", R"({"type":"rate_limit_event","info":{"n":1}})", P::undecided},
      {"not an object", R"(["stream_event"])", P::undecided},
      {"a string", R"("stream_event")", P::undecided},
      {"banner", "Welcome to the agent", P::undecided},
      {"empty line", "", P::undecided},
      {"byte order mark", "\xef\xbb\xbf" + stream_delta_line(R"("text":"bom")"), P::undecided},
      // Broken: never taken by the one-pass reading.
      {"cut short", stream_delta_line(R"("text":"cut")").substr(0, 90), P::undecided},
      {"trailing comma", stream_delta_line(R"("text":"x",)"), P::undecided},
      {"trailing text", stream_delta_line(R"("text":"x")") + " x", P::undecided},
      {"two objects", stream_delta_line(R"("text":"x")") + "{}", P::undecided},
      {"raw control character", stream_delta_line("\"text\":\"a\x01z\""), P::undecided},
      {"raw line break in text", stream_delta_line("\"text\":\"a\nz\""), P::undecided},
      {"invalid UTF-8 byte", stream_delta_line("\"text\":\"a\xffz\""), P::undecided},
      {"overlong UTF-8", stream_delta_line("\"text\":\"a\xc0\xafz\""), P::undecided},
      {"UTF-8 surrogate", stream_delta_line("\"text\":\"a\xed\xa0\x80z\""), P::undecided},
      {"UTF-8 cut short", stream_delta_line("\"text\":\"a\xe4\xb8\""), P::undecided},
      {"lone high surrogate", stream_delta_line(R"("text":"a\ud800z")"), P::undecided},
      {"lone low surrogate", stream_delta_line(R"("text":"a\udc00z")"), P::undecided},
      {"high surrogate then letter", stream_delta_line(R"("text":"\ud800\u0041")"), P::undecided},
      {"unknown escape", stream_delta_line(R"("text":"a\xz")"), P::undecided},
      {"short unicode escape", stream_delta_line(R"("text":"a\u12")"), P::undecided},
      {"leading zero", stream_delta_line(R"("text":"x")", R"(,"n":01)"), P::undecided},
      {"bare point", stream_delta_line(R"("text":"x")", R"(,"n":1.)"), P::undecided},
      {"point first", stream_delta_line(R"("text":"x")", R"(,"n":.5)"), P::undecided},
      {"bare minus", stream_delta_line(R"("text":"x")", R"(,"n":-)"), P::undecided},
      {"bare exponent", stream_delta_line(R"("text":"x")", R"(,"n":1e+)"), P::undecided},
      {"plus sign", stream_delta_line(R"("text":"x")", R"(,"n":+1)"), P::undecided},
      {"number beyond a double", stream_delta_line(R"("text":"x")", R"(,"n":1e999)"), P::undecided},
      {"integer beyond a double", stream_delta_line(R"("text":"x")", ",\"n\":-" + std::string(400, '9')),
       P::undecided},
      {"misspelt literal", stream_delta_line(R"("text":"x")", R"(,"n":tru)"), P::undecided},
      {"single quotes", R"({'type':'stream_event'})", P::undecided},
      {"missing colon", stream_delta_line(R"("text" "x")"), P::undecided},
      {"unclosed array", stream_delta_line(R"("text":"x")", R"(,"a":[1,2)"), P::undecided},
      {"mismatched brackets", stream_delta_line(R"("text":"x")", R"(,"a":[1,2})"), P::undecided},
      {"nested 101 deep beside", stream_delta_line(R"("text":"deep")", ",\"x\":" + nested(100, "1")), P::undecided},
  };
}

}  // namespace orvik::testing
