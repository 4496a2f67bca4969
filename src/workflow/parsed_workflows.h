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

#include "workflow/models.h"

namespace orvik::workflow {

class ParsedWorkflows {
 public:
  // `settle`: how long ago a file's last change must lie for it to be kept.
  explicit ParsedWorkflows(std::chrono::nanoseconds settle = std::chrono::seconds(1));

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
  struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    bool operator==(const FileIdentity&) const = default;
  };
  struct Entry {
    std::vector<std::pair<std::filesystem::path, FileIdentity>> files;
    std::shared_ptr<const Workflow> workflow;
  };
  static std::optional<FileIdentity> identity_of(const std::filesystem::path& file);

  std::chrono::nanoseconds settle_;
  std::mutex mutex_;
  std::map<std::filesystem::path, std::shared_ptr<const Entry>> entries_;
};

// The store the operator's read-only routes share.
ParsedWorkflows& parsed_workflows();

// load_workflow (workflow_io.h), telling `before_reading` each file's path
// just before it is read: workflow.md, then the stage files in their order.
Workflow load_workflow(const std::filesystem::path& folder,
                       const std::function<void(const std::filesystem::path&)>& before_reading);

}  // namespace orvik::workflow
