#pragma once
// The decision a QA gate stage writes at the end of its output file. This is
// the only place that decides whether a gate lets a project through, and it
// fails closed: any text that does not clearly name one of the two READY
// verdicts is BLOCKED, so a malformed or truncated review never passes.
#include <optional>
#include <string>
#include <string_view>

namespace orvik::project {

enum class QAVerdict { READY, BLOCKED };

// "ready" or "blocked".
std::string_view to_string(QAVerdict verdict);

struct QAVerdictResult {
  QAVerdict verdict = QAVerdict::BLOCKED;
  // The canonical token that decided: "READY WITH DEFERRALS", "READY TO HAND OFF" or "BLOCKED".
  std::optional<std::string> token;
  // The lines around the deciding place; present exactly when `token` is.
  std::optional<std::string> reasoning_excerpt;

  bool operator==(const QAVerdictResult&) const = default;
};

// Reads `output`, the whole text of a gate stage's output file, and never
// fails. Bytes that are not UTF-8 are read as U+FFFD, one per bad byte, so the
// excerpt is always valid UTF-8; excerpt sizes count code points.
QAVerdictResult parse_qa_verdict(std::string_view output);

}  // namespace orvik::project
