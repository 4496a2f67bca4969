/*
 * Finds SKILL.md files under a skills root, turns their front matter into Playbook values and
 * looks up the prompt text a stage refers to. Loading goes from discover_playbooks through
 * read_skill_file to load_playbook, which hands each stage to _parse_stage; a broken file ends in
 * fail, so the message begins with its path. Prompt lookup is a separate step: resolve_prompt
 * confines the path to the knowledge repository, then _extract_section compares heading slugs with
 * the anchor. Nothing is kept between calls.
 */
#include "workflow/playbook_loader.h"

#include <algorithm>
#include <array>

#include "core/case_folding.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/front_matter.h"
#include "core/home_folder.h"
#include "core/logging.h"
#include "core/quoting.h"
#include "core/unicode_text.h"
#include "core/utf8.h"
#include "core/yaml_value.h"

namespace fs = std::filesystem;

namespace orvik::workflow {

using core::Value;

namespace {

auto logger() { return core::get_logger("playbook_loader"); }

// --- Heading text --------------------------------------------------------------

// Case comes from the C library's UTF-8 tables (core::to_lower), so that an
// anchor written for "Überblick" finds its heading.
using core::to_lower;

std::u32string decode(std::string_view text) {
  std::u32string out;
  core::for_each_code_point(text, [&](char32_t c, std::string_view, bool valid) {
    out.push_back(valid ? c : U'\uFFFD');
  });
  return out;
}

std::string encode(std::u32string_view text) {
  std::string out;
  for (const char32_t c : text) core::append_utf8(out, c);
  return out;
}

// The result is a view into the caller's string, which must outlive it.
std::u32string_view trim_space(std::u32string_view text) {
  while (!text.empty() && core::is_white_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && core::is_white_space(text.back())) text.remove_suffix(1);
  return text;
}

// --- Markdown headings -------------------------------------------------------

struct Heading {
  std::size_t level = 0;
  std::string text;
};

// A line matching ^(#{1,6})\s+(.+?)\s*$. Fences are not tracked, so a
// heading-like line inside a code block counts too.
std::optional<Heading> heading_of(std::string_view line) {
  // A line of marks alone makes find_first_not_of return npos, which min turns into the line's
  // length; the rest is then empty and the line is refused below. Seven marks give level 7 and are
  // no heading.
  const std::size_t level = std::min(line.find_first_not_of('#'), line.size());
  if (level == 0 || level > 6) return std::nullopt;
  const std::u32string rest = decode(line.substr(level));
  // The white space after the marks, then at least one more character.
  if (rest.size() < 2 || !core::is_white_space(rest.front())) return std::nullopt;
  return Heading{level, encode(trim_space(rest))};
}

// The views point into `text`. The part after the last line feed is kept even when empty, so empty
// text gives one empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// Compares text only, so both paths must be canonical already. From "/repo", "/repo/a.md" gives
// "a.md" and passes; "/other/a.md" gives "../other/a.md" and fails, as does the folder itself,
// which gives ".". Only a whole ".." component counts, so a file named "..notes" passes.
bool lies_inside(const fs::path& path, const fs::path& folder) {
  const fs::path relative = path.lexically_relative(folder);
  return !relative.empty() && relative != "." && *relative.begin() != "..";
}

// --- SKILL.md ----------------------------------------------------------------

[[noreturn]] void fail(const fs::path& file, const std::string& message) {
  throw core::InvalidInputError(file.string() + ": " + message);
}

// Names of value types as the playbook's YAML shows them.
std::string type_name(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::null: return "NoneType";
    case Value::Kind::boolean: return "bool";
    case Value::Kind::integer: return "int";
    case Value::Kind::floating: return "float";
    case Value::Kind::text: return "str";
    case Value::Kind::date: return "date";
    case Value::Kind::date_time: return "datetime";
    case Value::Kind::list: return "list";
    case Value::Kind::mapping: return "dict";
  }
  return "unknown";
}

// The value as written: text in quotes, other scalars as they read.
std::string shown_as_written(const Value& value) {
  return value.is_text() ? core::quote_value(value.as_text()) : core::to_text(value);
}

// 1 and 1.0 pass; the quoted text "1" and `true` do not, as their kinds are neither integer nor
// floating.
bool is_supported_schema_version(const Value& value) {
  if (value.kind() == Value::Kind::integer) return value.as_int() == SUPPORTED_SCHEMA_VERSION;
  if (value.kind() == Value::Kind::floating) return value.as_double() == SUPPORTED_SCHEMA_VERSION;
  return false;
}

// A key with nothing after it parses as null in YAML and is treated here like a missing key.
const Value* present(const core::Mapping& mapping, std::string_view key) {
  const Value* value = mapping.find(key);
  return value != nullptr && !value->is_null() ? value : nullptr;
}

PlaybookStage _parse_stage(const Value& raw, const fs::path& file) {
  if (!raw.is_mapping()) fail(file, "each stage must be a mapping, got " + type_name(raw));
  const core::Mapping& stage = raw.as_mapping();
  static constexpr std::array<std::string_view, 5> required = {"id", "title", "input", "output",
                                                               "prompt_ref"};
  // Only the presence of the key is checked, and the first missing one is reported. The unguarded
  // dereferences of find() below rely on this loop.
  for (const auto key : required) {
    if (!stage.contains(key)) fail(file, "stage missing required field '" + std::string(key) + "'");
  }
  PlaybookStage parsed;
  parsed.id = core::to_text(*stage.find("id"));
  parsed.title = core::to_text(*stage.find("title"));
  parsed.input = core::to_text(*stage.find("input"));
  parsed.output = core::to_text(*stage.find("output"));
  parsed.prompt_ref = core::to_text(*stage.find("prompt_ref"));
  if (const Value* ref = stage.find("template_ref"); ref != nullptr && !core::is_empty(*ref)) {
    parsed.template_ref = core::to_text(*ref);
  }
  if (const Value* gate = stage.find("is_gate")) parsed.is_gate = core::truth_value(*gate);
  return parsed;
}

core::FrontMatterDocument read_skill_file(const fs::path& file) {
  std::string text;
  // Undecodable text is caught ahead of the general handler, so its message goes out without
  // "cannot read". What fail throws inside one handler is not caught by the handlers beside it, so
  // the path is put in front only once.
  try {
    text = core::read_text_file(file);
  } catch (const core::InvalidInputError& undecodable) {
    fail(file, undecodable.what());
  } catch (const core::Error& unreadable) {
    fail(file, std::string("cannot read: ") + unreadable.what());
  } catch (const fs::filesystem_error& unreadable) {
    // A folder named SKILL.md or a file without read permission.
    fail(file, "cannot read: " + unreadable.code().message());
  }
  try {
    return core::parse_front_matter(text);
  } catch (const core::InvalidInputError& malformed) {
    fail(file, std::string("malformed YAML frontmatter: ") + malformed.what());
  }
}

}  // namespace

// source_path is left out. An unset template_ref still appears, as null, so every stage object has
// the same keys.
core::Json to_json(const Playbook& playbook) {
  core::Json stages = core::Json::array();
  for (const auto& stage : playbook.stages) {
    stages.push_back(core::Json{
        {"id", stage.id},
        {"title", stage.title},
        {"input", stage.input},
        {"output", stage.output},
        {"prompt_ref", stage.prompt_ref},
        {"template_ref", stage.template_ref ? core::Json(*stage.template_ref) : core::Json(nullptr)},
        {"is_gate", stage.is_gate}});
  }
  return core::Json{{"name", playbook.name},
                    {"description", playbook.description},
                    {"schema_version", playbook.schema_version},
                    {"stages", std::move(stages)}};
}

fs::path default_skills_root() {
  return core::home_folder() / ".claude" / "skills";
}

std::vector<fs::path> discover_playbooks(const fs::path& skills_root) {
  std::vector<fs::path> found;
  std::error_code ec;
  if (!fs::is_directory(skills_root, ec)) return found;
  for (const auto& entry : fs::directory_iterator(skills_root, ec)) {
    if (!entry.path().filename().string().starts_with(PLAYBOOK_PREFIX)) continue;
    const fs::path skill_file = entry.path() / SKILL_FILENAME;
    // symlink_status looks at the link itself, so a SKILL.md that is a dangling link is still
    // found and left for load_playbook to deal with.
    if (fs::exists(fs::symlink_status(skill_file, ec))) found.push_back(skill_file);
  }
  // Directory order is unspecified; sorting fixes which playbook load_playbook_from_skills tries
  // first.
  std::sort(found.begin(), found.end());
  return found;
}

std::string skill_folder_name(const fs::path& skill_file) {
  return skill_file.parent_path().filename().string();
}

// The name must carry the prefix: "client-brief" does not find "playbook-client-brief".
std::optional<fs::path> find_playbook(const fs::path& skills_root, std::string_view folder_name) {
  for (const auto& skill_file : discover_playbooks(skills_root)) {
    if (skill_folder_name(skill_file) == folder_name) return skill_file;
  }
  return std::nullopt;
}

// The version is checked first, as it tells a playbook from any other skill, then the stages
// block, then each stage. The first break throws, so a partly filled Playbook is never returned.
// An empty `stages: []` passes and gives a playbook without stages.
Playbook load_playbook(const fs::path& skill_file) {
  const core::FrontMatterDocument doc = read_skill_file(skill_file);
  const core::Mapping& meta = doc.meta;

  const Value* schema = present(meta, "workflow_schema_version");
  if (schema == nullptr) fail(skill_file, "missing `workflow_schema_version` \xe2\x80\x94 not a playbook");
  if (!is_supported_schema_version(*schema)) {
    fail(skill_file, "unsupported workflow_schema_version " + shown_as_written(*schema) +
                         " (this app supports " + std::to_string(SUPPORTED_SCHEMA_VERSION) + ")");
  }
  const Value* workflow = present(meta, "workflow");
  const Value* stages =
      workflow != nullptr && workflow->is_mapping() ? present(workflow->as_mapping(), "stages") : nullptr;
  if (stages == nullptr) fail(skill_file, "missing `workflow.stages` block");
  if (!stages->is_list()) fail(skill_file, "`workflow.stages` must be a list");

  Playbook playbook;
  for (const Value& raw : stages->as_list()) playbook.stages.push_back(_parse_stage(raw, skill_file));
  const Value* name = meta.find("name");
  playbook.name = name != nullptr && !core::is_empty(*name) ? core::to_text(*name) : skill_folder_name(skill_file);
  const Value* description = meta.find("description");
  playbook.description = description != nullptr && !core::is_empty(*description) ? core::to_text(*description) : "";
  playbook.schema_version = SUPPORTED_SCHEMA_VERSION;
  playbook.source_path = skill_file;
  return playbook;
}

std::optional<Playbook> load_playbook_from_skills(const fs::path& skills_root) {
  for (const auto& skill_file : discover_playbooks(skills_root)) {
    try {
      return load_playbook(skill_file);
    } catch (const core::InvalidInputError& invalid) {
      logger()->warn("Skipping playbook: {}", invalid.what());
    }
  }
  return std::nullopt;
}

std::string resolve_prompt(std::string_view prompt_ref, const fs::path& knowledge_repo) {
  // The first "#" splits: "a.md#x#y" means path "a.md" and anchor "x#y".
  const std::size_t hash = prompt_ref.find('#');
  if (hash == std::string_view::npos) {
    throw core::InvalidInputError("prompt_ref missing `#anchor`: " + core::quote_value(prompt_ref));
  }
  const fs::path target = knowledge_repo / fs::path(std::string(prompt_ref.substr(0, hash)));
  const std::string_view anchor = prompt_ref.substr(hash + 1);
  std::error_code ec;
  // Both sides are resolved through links and "..", so a repository reached by a link still
  // contains its own files, while "../x.md", an absolute path or a link leading out is judged by
  // where it really points. The error shows the path as the reference gave it, not the resolved
  // one.
  const fs::path root = fs::weakly_canonical(fs::absolute(knowledge_repo), ec);
  const fs::path resolved = fs::weakly_canonical(fs::absolute(target), ec);
  if (ec || !lies_inside(resolved, root) || !fs::is_regular_file(resolved, ec)) {
    throw core::InvalidInputError("prompts.md not found at " + target.string());
  }
  return detail::_extract_section(core::read_text_file(resolved), anchor, target);
}

// A dash is only noted when met and is written just before the next kept character, so it never
// starts or ends the slug. "A & B" gives "a-b": the first space sets the pending dash, "&" is
// dropped and the second space changes nothing.
std::string detail::_slugify_heading(std::string_view heading) {
  std::u32string slug;
  bool pending_dash = false;
  // Needs a name: trim_space returns a view, and before C++23 a temporary would be destroyed
  // before the loop reads it.
  const std::u32string decoded = decode(heading);
  for (const char32_t raw : trim_space(decoded)) {
    const char32_t c = to_lower(raw);
    if (core::is_white_space(c) || c == U'_' || c == U'-') {
      pending_dash = true;  // runs of space, "_" and "-" become one "-"
    } else if (core::is_word_character(c)) {
      if (pending_dash && !slug.empty()) slug.push_back(U'-');
      pending_dash = false;
      slug.push_back(c);
    }
    // Anything else is dropped without breaking a run.
  }
  return encode(slug);
}

// The anchor is compared as given and not slugified, so "3-Spec-Drafter" finds nothing where
// "3-spec-drafter" does.
std::string detail::_extract_section(std::string_view markdown, std::string_view anchor,
                                     const fs::path& source) {
  const auto lines = split_lines(markdown);
  std::size_t match = lines.size();
  std::size_t level = 0;
  for (std::size_t i = 0; i < lines.size() && match == lines.size(); ++i) {
    if (auto heading = heading_of(lines[i]);
        heading && detail::_slugify_heading(heading->text) == anchor) {
      match = i;
      level = heading->level;
    }
  }
  if (match == lines.size()) {
    throw core::InvalidInputError("anchor " + core::quote_value(anchor) + " not found in " + source.string());
  }
  std::size_t start = match + 1;
  while (start < lines.size() && !core::has_visible_text(lines[start])) ++start;
  // Subheadings stay in: under a "##" heading, "###" continues the section while "##" or "#" ends
  // it. If the first visible line is such an ending heading, the section is empty.
  std::size_t end = start;
  while (end < lines.size()) {
    const auto heading = heading_of(lines[end]);
    if (heading && heading->level <= level) break;
    ++end;
  }
  std::string section;
  for (std::size_t i = start; i < end; ++i) {
    if (i > start) section += '\n';
    section += lines[i];
  }
  // Only line feeds are cut, so the first line keeps its indentation. An empty section returns an
  // empty string and is not an error.
  const std::size_t first = section.find_first_not_of('\n');
  if (first == std::string::npos) return {};
  return section.substr(first, section.find_last_not_of('\n') - first + 1);
}

}  // namespace orvik::workflow
