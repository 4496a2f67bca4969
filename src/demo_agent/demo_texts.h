#pragma once
// What the demo agent says and writes: drafts for the starter workflow's
// stages (with texts of their own for the demo's two sample projects), QA
// reviews that block once and then pass, and replies to chat messages.
#include <filesystem>
#include <string>

namespace orvik::demo_agent {

enum class StageKind { brief, translation, qa_review, other };

// From the output file's name: "brief.md", "translation.md", "qa-review.md"…
StageKind stage_kind(const std::filesystem::path& output_file);

// The file a draft stage writes, for the project of that folder name.
std::string draft_text(StageKind kind, const std::string& project);

// A QA review ending in "Verdict: BLOCKED" with a punch list, or, passing,
// in "Verdict: READY TO HAND OFF".
std::string qa_review_text(bool passing, const std::string& project);

// Whether an earlier review in `text` blocked: the next run passes.
bool review_blocked(const std::string& text);

// Said in chat once the file is written.
std::string summary_after_writing(StageKind kind, bool passing);

// The answer to a chat message.
std::string chat_reply(const std::string& message);

}  // namespace orvik::demo_agent
