#pragma once
// A project's event log `events.md`: one line per phase change, appended and
// never rewritten, and read back newest first. The line format is known here
// only:
//   - **<UTC stamp>** · <previous> → <new> · <approver> · <summary>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "project/project_files.h"

namespace orvik::project {

// One entry as the front end lists it: the stamp, and everything after the
// first separator (the transition and the approver stay ahead of the
// event's own summary).
struct EventRow {
  std::string stamp;
  std::string summary;
  bool operator==(const EventRow&) const = default;
};

// The entries of `events.md`, newest first; none without the file. Only
// lines that begin with "- **" count. InvalidInputError "Invalid filename"
// when the log is a link out of the project.
std::vector<EventRow> read_events(const std::filesystem::path& project_dir);

namespace detail {

// Appends "- **<UTC stamp>** · <previous> → <new> · <approver> · <summary>"
// to `events.md`, creating it with the heading "# Events — <client>" first.
// Earlier lines are never rewritten; line breaks inside the values become
// spaces so that every entry stays one line.
void _append_event(const std::filesystem::path& project_dir, std::string_view client,
                   std::string_view previous_phase, std::string_view new_phase,
                   std::string_view approver, std::string_view summary,
                   core::SystemTime at = core::now());

}  // namespace detail

// The text with every line break turned into a space, for values that must
// stay on one line of a log or a heading.
std::string single_line(std::string_view text);

}  // namespace orvik::project
