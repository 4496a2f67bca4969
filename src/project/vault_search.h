#pragma once
// Finding a text across every project of the vault: client names, the
// Markdown files a translator sees in a project folder, its notes and its
// comment threads. Hidden names and bookkeeping (`.history`, the agent's
// folder, the index beyond its client, the event log) are never searched, nor
// are deleted projects. Case is ignored for every script ("ÄRGER" finds
// "ärger"); the query is matched as typed otherwise, spaces included, within
// one line.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::project {

struct SearchHit {
  std::string slug;
  std::string client;
  std::string file;      // a name inside the project folder
  std::size_t line = 0;  // counted from 1
  // The line (a window of it around the match when it is long), and where
  // the match lies in it, in code points.
  std::string snippet;
  std::size_t match_start = 0;
  std::size_t match_end = 0;
};

// Longest snippet, in code points.
inline constexpr std::size_t SNIPPET_LENGTH = 160;

// Best first: client names, then the projects' files, projects in the
// listing's order (latest stage change first), each project's files by name
// with its notes and comments last, lines in order. At most `limit` hits;
// files that cannot be read or are not UTF-8 are passed over.
std::vector<SearchHit> search_vault(const std::filesystem::path& vault_root, std::string_view query,
                                    std::size_t limit);

}  // namespace orvik::project
