/*
 * Keeps written answers in a map by project folder and gives one out only while its sources still
 * match. The caller takes a look before reading the files, writes the answer, then passes both to
 * keep; fresh later repeats the identity checks against the stored entry. The mutex guards only
 * the map: entries are immutable and shared, so fresh checks the files after releasing it.
 */
#include "operator/kept_details.h"

#include "project/project_files.h"
#include "workflow/workflow_overrides.h"
#include "workflow/workflow_resolver.h"

namespace fs = std::filesystem;

namespace orvik::operator_app {

namespace {

// A dashboard's worth of projects; past this many the store starts afresh
// rather than grow with every project ever opened.
constexpr std::size_t MAX_KEPT = 256;

fs::path index_of(const fs::path& folder) { return folder / project::INDEX_FILENAME; }

fs::path overlay_of(const fs::path& folder) { return folder / workflow::OVERRIDE_FILENAME; }

}  // namespace

KeptDetails::KeptDetails(std::chrono::nanoseconds settle) : settle_(settle) {}

KeptDetails::Look KeptDetails::look(const fs::path& folder) const {
  // The clock first: a file changed after it is never taken for settled.
  Look look;
  // With the clock at 10,000 ns and a settle time of 2,000 ns, the limit is 8,000 ns.
  look.settled_before = core::wall_clock_ns() - settle_.count();
  look.index = core::link_identity_of(index_of(folder));
  look.overlay = core::identity_of(overlay_of(folder));
  return look;
}

void KeptDetails::keep(const fs::path& folder, const Look& look, const fs::path& vault_root, const std::string& ref,
                       std::shared_ptr<const workflow::Workflow> workflow, std::string body) {
  const bool index_settled =
      look.index && look.index->is_regular() && look.index->settled_before(look.settled_before);
  // A missing overlay counts as settled; one created later no longer equals the empty value kept
  // here.
  const bool overlay_settled = !look.overlay || look.overlay->settled_before(look.settled_before);
  const std::lock_guard lock(mutex_);
  if (!workflow || !index_settled || !overlay_settled) {
    entries_.erase(folder);
    return;
  }
  // With 256 folders kept, a new one empties the map and becomes its sole entry, while rewriting a
  // folder already kept clears nothing.
  if (entries_.size() >= MAX_KEPT && !entries_.contains(folder)) entries_.clear();
  entries_[folder] = std::make_shared<const Entry>(
      Entry{vault_root, *look.index, look.overlay, ref, std::move(workflow), std::move(body)});
}

std::optional<std::string> KeptDetails::fresh(const fs::path& folder, const fs::path& vault_root,
                                              workflow::ParsedWorkflows& store) {
  std::shared_ptr<const Entry> entry;
  {
    const std::lock_guard lock(mutex_);
    const auto found = entries_.find(folder);
    if (found == entries_.end()) return std::nullopt;
    entry = found->second;
  }
  if (entry->vault_root != vault_root) return std::nullopt;
  if (core::link_identity_of(index_of(folder)) != entry->index) return std::nullopt;
  if (core::identity_of(overlay_of(folder)) != entry->overlay) return std::nullopt;
  // Compares addresses, not contents. The entry owns its workflow, so that address cannot be
  // reused by another object while the entry exists, and a null result never matches because keep
  // refuses null.
  if (workflow::kept_pinned_workflow(entry->ref, vault_root, store) != entry->workflow) return std::nullopt;
  return entry->body;
}

KeptDetails& kept_details() {
  static KeptDetails store;
  return store;
}

}  // namespace orvik::operator_app
