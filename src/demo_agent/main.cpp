// orvik-demo-agent: a stand-in for the agent CLI that the demo runs, so that
// the whole loop can be seen without the real CLI or an account. It takes
// the CLI's command line (-p with the prompt, stream-JSON output, --resume,
// --mcp-config…) in the project folder and answers in the CLI's stream-JSON:
// a stage turn streams its draft word by word at reading pace, asks once for
// a shell command through the permission server it was given, writes the
// stage's output file and reports its usage; a turn without a stage's
// output instruction is a chat reply. SIGTERM stops it at once.
//
// ORVIK_DEMO_AGENT_PACE_MS sets the pause between streamed words (default 35).
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "demo_agent/demo_texts.h"
#include "demo_agent/permission_client.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using namespace orvik::demo_agent;

// Matched literally, trailing space included, so a prompt with other wording is answered as chat.
constexpr std::string_view OUTPUT_INSTRUCTION = "Write your draft to: ";
constexpr int DEFAULT_PACE_MS = 35;

// Options that were not given stay empty, and empty is what the rest of the code tests for: an
// empty resume means a new session, an empty mcp_config means there is nobody to ask.
struct CommandLine {
  std::string prompt;
  std::string resume;
  std::string model;
  fs::path mcp_config;
};

// Usage errors end with status 2 and plain text on standard error, before any JSON line is
// written; a turn that fails later ends with status 1.
[[noreturn]] void fail(const std::string& message) {
  std::cerr << "orvik-demo-agent: " << message << std::endl;
  std::exit(2);
}

// Options the CLI takes with a value; the demo needs only some of them.
bool takes_value(const std::string& option) {
  // An option that takes a value has to be listed here even if the demo ignores it; otherwise its
  // value would be examined as an option itself.
  for (const char* known :
       {"-p", "--print", "--output-format", "--allowedTools", "--permission-mode",
        "--permission-prompt-tool", "--mcp-config", "--resume", "--model"}) {
    if (option == known) return true;
  }
  return false;
}

CommandLine parse_command_line(int argc, char** argv) {
  CommandLine line;
  bool print = false;
  for (int index = 1; index < argc; ++index) {
    const std::string option = argv[index];
    // Flags without a value and stray words are skipped, so extra CLI switches do no harm.
    if (!takes_value(option)) continue;
    if (index + 1 >= argc) fail(option + " needs a value");
    // Advancing the index consumes the value, so a prompt that reads "--model" is not taken for an
    // option.
    const std::string value = argv[++index];
    if (option == "-p" || option == "--print") {
      line.prompt = value;
      print = true;
    } else if (option == "--resume") {
      line.resume = value;
    } else if (option == "--model") {
      line.model = value;
    } else if (option == "--mcp-config") {
      line.mcp_config = value;
    }
  }
  // A separate flag rather than a test for an empty prompt: -p "" still counts as a turn.
  if (!print) fail("only non-interactive turns (-p \"prompt\") are played in the demo");
  return line;
}

std::string new_session_id() {
  std::random_device random;
  std::ostringstream id;
  // Two random numbers in unpadded hex, so the length of an id varies.
  id << "demo-" << std::hex << random() << random();
  return id.str();
}

int pace_ms() {
  const char* text = std::getenv("ORVIK_DEMO_AGENT_PACE_MS");
  if (text == nullptr || *text == '\0') return DEFAULT_PACE_MS;
  // Text without a leading number gives 0 and negative values are raised to 0; both stream without
  // a pause.
  return std::max(0, std::atoi(text));
}

// Writes one JSON object per line straight to the descriptor, without a buffer, so the reader sees
// each word at its own pace.
void emit(const json& line) {
  const std::string text = line.dump() + "\n";
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, rest.data(), rest.size());
    // With SIGPIPE ignored, a reader that has gone away shows up as a failed write. 141 is 128 +
    // 13, the status a shell reports for a death by SIGPIPE.
    if (written <= 0) std::exit(141);
    // A pipe may take only part of the line; the loop sends the remainder.
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

// One turn of the conversation. Its methods emit the output lines and keep the counts of words and
// tools that finish() turns into usage, so start() comes first and finish() last.
class Turn {
 public:
  // A resumed turn keeps the id it was given, so its lines belong to the same conversation.
  explicit Turn(const CommandLine& line)
      : line_(line),
        session_(line.resume.empty() ? new_session_id() : line.resume),
        pace_(pace_ms()) {}

  void start() {
    emit({{"type", "system"},
          {"subtype", "init"},
          {"session_id", session_},
          {"tools", {"Read", "Write", "Edit", "Bash"}},
          {"model", line_.model.empty() ? "demo" : line_.model}});
  }

  // The text word by word, each word with the white space after it.
  void stream(const std::string& text) {
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find_first_of(" \n", start);
      // For "ab  cd" the first space is at 2 and the next word at 4, so the chunk is "ab  ".
      // Cutting only at ASCII white space never splits a UTF-8 character, which the JSON dump
      // would reject.
      end = end == std::string::npos ? text.size() : text.find_first_not_of(" \n", end);
      if (end == std::string::npos) end = text.size();
      emit({{"type", "stream_event"},
            {"event",
             {{"type", "content_block_delta"},
              {"index", 0},
              {"delta", {{"type", "text_delta"}, {"text", text.substr(start, end - start)}}}}},
            {"session_id", session_},
            {"parent_tool_use_id", nullptr}});
      // Leading white space forms a chunk of its own and counts as a word too.
      words_ += 1;
      start = end;
      if (pace_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pace_));
    }
  }

  // Announces a call and returns its id, which the caller must pass to tool_result() to pair the
  // two. Ids count up from toolu_demo_1 within the turn.
  std::string tool_use(const std::string& name, const json& input) {
    const std::string id = "toolu_demo_" + std::to_string(++tools_);
    emit({{"type", "assistant"},
          {"message",
           {{"role", "assistant"},
            {"content",
             json::array({{{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", input}}})}}},
          {"session_id", session_}});
    return id;
  }

  void tool_result(const std::string& id, const std::string& content, bool is_error = false) {
    // Tool results travel as user messages, the counterpart of the assistant message that made the
    // call.
    emit({{"type", "user"},
          {"message",
           {{"role", "user"},
            {"content", json::array({{{"type", "tool_result"},
                                      {"tool_use_id", id},
                                      {"content", content},
                                      {"is_error", is_error}}})}}},
          {"session_id", session_}});
  }

  // The usage the CLI reports on its result line, in the same members.
  void finish() {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started_);
    // Estimates, not measurements: a 4000-byte prompt gives 1000 + 1200 = 2200 input tokens, and
    // 300 streamed words give 400 + 40 = 440 output tokens. The cost is then 0.0066 + 0.0066 =
    // 0.0132 dollars.
    const long input_tokens = static_cast<long>(line_.prompt.size() / 4) + 1200;
    const long output_tokens = words_ * 4 / 3 + 40;
    const double cost =
        static_cast<double>(input_tokens) * 3e-6 + static_cast<double>(output_tokens) * 15e-6;
    emit({{"type", "result"},
          {"subtype", "success"},
          {"is_error", false},
          {"session_id", session_},
          {"duration_ms", elapsed.count()},
          {"num_turns", tools_ + 1},
          {"total_cost_usd", static_cast<double>(static_cast<long>(cost * 1e6)) / 1e6},
          {"usage",
           {{"input_tokens", input_tokens},
            {"output_tokens", output_tokens},
            {"cache_read_input_tokens", 0},
            {"cache_creation_input_tokens", 0}}}});
  }

  const CommandLine& line() const { return line_; }

 private:
  // Only a reference: the command line must outlive the turn, as it does in main().
  const CommandLine& line_;
  std::string session_;
  int pace_;
  long words_ = 0;
  int tools_ = 0;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

// A file that cannot be opened reads as empty text, so a missing source counts as 0 words.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The path runs from the first instruction to the end of its line, or of the prompt: "Write your
// draft to: out/brief.md\nThanks" gives out/brief.md. No instruction gives nullopt, which makes
// the turn a chat reply.
std::optional<fs::path> output_file_of(const std::string& prompt) {
  const auto at = prompt.find(OUTPUT_INSTRUCTION);
  if (at == std::string::npos) return std::nullopt;
  const auto start = at + OUTPUT_INSTRUCTION.size();
  const auto end = prompt.find('\n', start);
  return fs::path(prompt.substr(start, end == std::string::npos ? std::string::npos : end - start));
}

long count_words(const std::string& text) {
  std::istringstream words(text);
  long count = 0;
  for (std::string word; words >> word;) ++count;
  return count;
}

// The one shell command of a draft stage, asked through the permission
// server as the CLI would: the source's length sets the expected size.
void ask_for_word_count(Turn& turn) {
  const std::string command = "wc -w source.md";
  const json input = {{"command", command}, {"description", "Count the words of the source text"}};
  turn.stream("First I will check how long the source text is.\n\n");
  const std::string id = turn.tool_use("Bash", input);
  // A missing server or a denial becomes an error result, and the stage still goes on to its
  // draft.
  if (turn.line().mcp_config.empty()) {
    turn.tool_result(id, "No permission server was given; the command was not run.", true);
    return;
  }
  const PermissionDecision decision = ask_permission(turn.line().mcp_config, id, "Bash", input);
  if (!decision.allowed) {
    turn.tool_result(id, decision.message.empty() ? "Permission denied." : decision.message, true);
    turn.stream("Understood, I will not run it and will judge the length by reading instead.\n\n");
    return;
  }
  // The command is never run, even when allowed; the words are counted here and reported in the
  // form wc prints.
  const long words = count_words(read_file("source.md"));
  turn.tool_result(id, std::to_string(words) + " source.md");
  turn.stream("The source has " + std::to_string(words) +
              " words; the draft should land close to that.\n\n");
}

// Plays a whole stage in the current folder, whose name selects the project's texts. Errors are
// thrown to main(), which reports them.
void play_stage(Turn& turn, const fs::path& output_file) {
  const StageKind kind = stage_kind(output_file);
  const std::string project = fs::current_path().filename().string();
  bool passing = false;
  std::string content;
  if (kind == StageKind::qa_review) {
    std::error_code ignored;
    // The earlier review is the only memory between runs, so it must be read before the write
    // below replaces it. Without a file the review blocks.
    passing = fs::is_regular_file(output_file, ignored) && review_blocked(read_file(output_file));
    content = qa_review_text(passing, project);
    turn.stream("Reviewing the translation against the source and the brief.\n\n");
  } else {
    ask_for_word_count(turn);
    content = draft_text(kind, project);
  }
  turn.stream(content + "\n");
  const std::string id =
      turn.tool_use("Write", {{"file_path", output_file.string()}, {"content", content}});
  fs::create_directories(output_file.parent_path());
  // The file is written between the call and its result, and without asking the permission server.
  // It lacks the extra newline that was streamed.
  std::ofstream(output_file, std::ios::binary) << content;
  turn.tool_result(id, "File created successfully at: " + output_file.string());
  turn.stream("\n" + summary_after_writing(kind, passing));
}

extern "C" void stop_now(int) {
  // _exit() runs no destructors, so the server child has to be signalled here first. 143 is 128 +
  // 15, used for SIGINT as well.
  stop_permission_server_now();
  ::_exit(143);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::cout << "1.0.0 (Orvik-Workflow demo agent)" << std::endl;
    return 0;
  }
  // Installed before the turn begins, so a stop request is handled from the first line of output
  // on.
  struct sigaction action {};
  action.sa_handler = stop_now;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  const CommandLine line = parse_command_line(argc, argv);
  Turn turn(line);
  turn.start();
  try {
    if (const auto output_file = output_file_of(line.prompt)) {
      play_stage(turn, *output_file);
    } else {
      turn.stream(chat_reply(line.prompt));
    }
  } catch (const std::exception& error) {
    // Takes the place of finish(), so a failed turn also closes with a result line.
    emit({{"type", "result"},
          {"subtype", "error_during_execution"},
          {"is_error", true},
          {"error", error.what()}});
    return 1;
  }
  turn.finish();
  return 0;
}
