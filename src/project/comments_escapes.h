#pragma once
// What the comment file's writer escapes so that every name and body reads
// back as it was written. Each escape is one that Obsidian renders as the
// original text.
#include <string>
#include <string_view>

namespace orvik::project::comments_detail {

// Names sit between "**" on a single line: a backslash escapes "\" and "*"
// (as Markdown does), a line break becomes "<br>" (which Obsidian shows as a
// line break), and a literal "<br>" or "<!" is escaped so that neither a line
// break nor an id comment can be read into a name.
std::string escape_name(std::string_view name);
std::string unescape_name(std::string_view text);
// The same, written over `out`.
void unescape_name(std::string& out, std::string_view text);

// The escaped name, or a space for an empty one: the bold name segment needs
// at least one character.
std::string bold_name_text(std::string_view name);

// Thread body lines. One more backslash before a run of backslashes and
// "---" keeps the thread separator (and text that already looks like its
// escape) intact, as Markdown's own escape does. One more space before spaces
// and ">" keeps a quote from being read as a reply; Obsidian still renders it
// as the blockquote it was.
std::string escape_body_line(std::string_view line);
std::string_view unescape_body_line(std::string_view line);

// Reply lines are scanned for id comments: "<" and backslashes before "!"
// get one more backslash, so "<!--" is written "<\!--" (which Obsidian shows
// as "<!--").
std::string escape_reply_line(std::string_view line);
std::string unescape_reply_line(std::string_view line);
void append_unescaped_reply_line(std::string& out, std::string_view line);

}  // namespace orvik::project::comments_detail
