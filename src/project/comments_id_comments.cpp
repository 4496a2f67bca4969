/*
 * Finds id comments inside a line and takes them out. A scanner yields the matches from left to
 * right; both pull_id_comments overloads take the id of the first, drop the text of each and trim
 * the end of what is left. One builds a new string, the other returns views and copies just when
 * the remaining text is not one piece. is_writable_id repeats the scanner's rules for an id, so a
 * change to one has to be made in the other.
 */
#include "project/comments_id_comments.h"

#include "core/unicode_text.h"

namespace orvik::project::comments_detail {

namespace {

struct IdComment {
  // Half-open range of the whole comment, markers included; `id` views the scanned line.
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string_view id;
};

// Finds the comments of one line left to right. An id is the shortest run of
// non-space characters that a "-->" (after optional spaces) closes.
class IdCommentScanner {
 public:
  explicit IdCommentScanner(std::string_view line) : line_(line) {}

  std::optional<IdComment> next() {
    for (;;) {
      const std::size_t open = line_.find("<!--", from_);
      if (open == std::string_view::npos) return std::nullopt;
      if (auto found = match_at(open)) {
        from_ = found->end;
        return found;
      }
      // A "<!--" that opens no id comment is passed by one character, so a real one behind it is
      // still found.
      from_ = open + 1;
    }
  }

 private:
  std::optional<IdComment> match_at(std::size_t open) {
    std::size_t q = core::skip_white_space(line_, open + 4);
    if (line_.substr(q).starts_with("id:")) q = core::skip_white_space(line_, q + 3);
    // Asks for at least one character after "c-" or "r-".
    if (q + 2 >= line_.size() || (line_[q] != 'c' && line_[q] != 'r') || line_[q + 1] != '-') {
      return std::nullopt;
    }
    const std::size_t start = q + 2;
    // A run that found no closing "-->" once cannot find one from a later
    // start either; remembering it keeps pathological lines linear.
    if (start < dead_until_ || core::white_space_length(line_, start) > 0) return std::nullopt;
    std::size_t run_end = start;
    while (run_end < line_.size() && core::white_space_length(line_, run_end) == 0) ++run_end;
    // Starting one past `start` keeps the id from being empty after its prefix. In "<!--c-1-->"
    // the run ends at 10 and the closing mark is found at 7, so the id is "c-1".
    const std::size_t close = line_.substr(0, run_end).find("-->", start + 1);
    if (close != std::string_view::npos) return IdComment{open, close + 3, line_.substr(q, close - q)};
    const std::size_t after = core::skip_white_space(line_, run_end);
    if (run_end < line_.size() && line_.substr(after).starts_with("-->")) {
      return IdComment{open, after + 3, line_.substr(q, run_end - q)};
    }
    dead_until_ = run_end;
    return std::nullopt;
  }

  std::string_view line_;
  std::size_t from_ = 0;
  std::size_t dead_until_ = 0;
};

}  // namespace

PulledLine pull_id_comments(std::string_view line) {
  PulledLine pulled;
  IdCommentScanner scanner(line);
  std::size_t kept_from = 0;
  while (auto comment = scanner.next()) {
    if (!pulled.id) pulled.id = std::string(comment->id);
    pulled.rest += line.substr(kept_from, comment->begin - kept_from);
    kept_from = comment->end;
  }
  pulled.rest += line.substr(kept_from);
  pulled.rest.resize(core::trim_trailing_white_space(pulled.rest).size());
  return pulled;
}

// The result may view `scratch`, so it holds until that string is changed; `line` must not be a
// view into it.
PulledSpans pull_id_comments(std::string_view line, std::string& scratch) {
  PulledSpans pulled;
  IdCommentScanner scanner(line);
  std::size_t kept_from = 0;
  std::size_t first_begin = line.size();
  bool built = false;
  while (auto comment = scanner.next()) {
    if (!pulled.id) {
      pulled.id = comment->id;
      // While no text follows a comment, everything before this point is the whole rest and no
      // copy is needed. Comments that directly follow one another do not change that.
      first_begin = comment->begin;
    } else if (comment->begin > kept_from) {
      // Text between two comments: the rest is no longer one piece of the line.
      if (!built) scratch.assign(line.substr(0, first_begin));
      built = true;
      scratch.append(line.substr(kept_from, comment->begin - kept_from));
    }
    kept_from = comment->end;
  }
  if (!pulled.id) {
    pulled.rest = core::trim_trailing_white_space(line);
    return pulled;
  }
  // Text after the last comment, even a single space, makes the rest two pieces, so the part
  // before the first comment is copied now.
  if (!built && kept_from < line.size()) {
    scratch.assign(line.substr(0, first_begin));
    built = true;
  }
  if (!built) {
    pulled.rest = core::trim_trailing_white_space(line.substr(0, first_begin));
    return pulled;
  }
  scratch.append(line.substr(kept_from));
  pulled.rest = core::trim_trailing_white_space(scratch);
  return pulled;
}

bool has_id_comment(std::string_view line) { return IdCommentScanner(line).next().has_value(); }

bool is_writable_id(std::string_view id) {
  if (id.size() < 3 || (id[0] != 'c' && id[0] != 'r') || id[1] != '-') return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (core::white_space_length(id, i) > 0) return false;
  }
  // The search starts at 3 because the scanner takes the character after "c-" into the id whatever
  // it is.
  return id.find("-->", 3) == std::string_view::npos;
}

}  // namespace orvik::project::comments_detail
