#pragma once
// Workflow folders as parsed, kept between requests: the project detail and
// the listing show the same few workflows over and over, and parsing their
// files costs more than the rest of such a request. Every use checks each
// file the workflow was read from (workflow.md and its stage files) against
// the identity it had when read: device, inode, size, modification and change
// times. A file whose last change lies within a second of its reading is not
// trusted to show a later change in the same clock tick, so such a workflow
// is not kept; any edit, rename or replacement is seen on the next use.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/file_identity.h"
#include "workflow/models.h"

namespace orvik::workflow {

class ParsedWorkflows {
 public:
  // `settle`: how long ago a file's last change must lie for it to be kept.
  explicit ParsedWorkflows(std::chrono::nanoseconds settle = core::SETTLE_TIME);

  // The workflow kept for `folder` while none of its files has changed;
  // nothing otherwise (the caller loads it through `load`).
  std::shared_ptr<const Workflow> kept(const std::filesystem::path& folder);
  // As load_workflow(folder), keeping the result when its files have settled.
  // Failures are thrown and not kept.
  std::shared_ptr<const Workflow> load(const std::filesystem::path& folder);

  // While one lives on a thread, the WorkflowCaches used there load through
  // `store`: a read-only request opts in for its whole job, and every other
  // user of WorkflowCache keeps reading afresh.
  class InUse {
   public:
    explicit InUse(ParsedWorkflows& store);
    ~InUse();
    InUse(const InUse&) = delete;
    InUse& operator=(const InUse&) = delete;

   private:
    ParsedWorkflows* previous_;
  };
  // The store in use on this thread, if any.
  static ParsedWorkflows* in_use();

 private:
  struct Entry {
    std::vector<std::pair<std::filesystem::path, core::FileIdentity>> files;
    std::shared_ptr<const Workflow> workflow;
  };

  std::chrono::nanoseconds settle_;
  std::mutex mutex_;
  std::map<std::filesystem::path, std::shared_ptr<const Entry>> entries_;
};

// The store the operator's read-only routes share.
ParsedWorkflows& parsed_workflows();

}  // namespace orvik::workflow
