#include "workflow/parsed_workflows.h"

#include "workflow/workflow_io.h"

namespace fs = std::filesystem;

namespace orvik::workflow {

namespace {

// A handful of workflows and versions is the usual vault; past this many
// folders the store starts afresh rather than grow without end.
constexpr std::size_t MAX_KEPT = 64;

// The store that WorkflowCaches on this thread load through.
thread_local ParsedWorkflows* current_store = nullptr;

}  // namespace

ParsedWorkflows::ParsedWorkflows(std::chrono::nanoseconds settle) : settle_(settle) {}

ParsedWorkflows::InUse::InUse(ParsedWorkflows& store) : previous_(current_store) { current_store = &store; }

ParsedWorkflows::InUse::~InUse() { current_store = previous_; }

ParsedWorkflows* ParsedWorkflows::in_use() { return current_store; }

std::shared_ptr<const Workflow> ParsedWorkflows::kept(const fs::path& folder) {
  std::shared_ptr<const Entry> entry;
  {
    const std::lock_guard lock(mutex_);
    const auto found = entries_.find(folder);
    if (found == entries_.end()) return nullptr;
    entry = found->second;
  }
  for (const auto& [file, identity] : entry->files) {
    if (core::identity_of(file) != identity) return nullptr;
  }
  return entry->workflow;
}

std::shared_ptr<const Workflow> ParsedWorkflows::load(const fs::path& folder) {
  auto entry = std::make_shared<Entry>();
  bool settled = true;
  const std::int64_t settled_before = core::wall_clock_ns() - settle_.count();
  // Each file's identity is taken before it is read: a change between the
  // two leaves an identity that no longer matches, never a stale one.
  const auto before_reading = [&](const fs::path& file) {
    const auto identity = core::identity_of(file);
    if (!identity || !identity->settled_before(settled_before)) {
      settled = false;
      return;
    }
    entry->files.emplace_back(file, *identity);
  };
  entry->workflow = std::make_shared<const Workflow>(load_workflow(folder, before_reading));
  const std::lock_guard lock(mutex_);
  if (!settled) {
    entries_.erase(folder);
    return entry->workflow;
  }
  if (entries_.size() >= MAX_KEPT && !entries_.contains(folder)) entries_.clear();
  entries_[folder] = entry;
  return entry->workflow;
}

ParsedWorkflows& parsed_workflows() {
  static ParsedWorkflows store;
  return store;
}

}  // namespace orvik::workflow
