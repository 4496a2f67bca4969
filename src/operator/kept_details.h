#pragma once
// Project detail answers kept between requests. A translator's screens ask
// for the same project over and over while nothing changes; an answer whose
// files are unchanged is sent again after a handful of stat calls, without
// reading or parsing anything and without a trip to a worker thread.
//
// An answer depends on the project's index, its workflow overlay (or its
// absence) and the pinned workflow; it is kept with what each looked like
// when read, and given out only while the index and overlay look the same
// and the store of parsed workflows still keeps the very workflow object the
// answer was written from (see workflow/parsed_workflows.h for how that is
// checked). Files changed within the settle time of their reading are not
// trusted to show a later change in the same clock tick: such an answer is
// not kept.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/file_identity.h"
#include "workflow/models.h"
#include "workflow/parsed_workflows.h"

namespace orvik::operator_app {

class KeptDetails {
 public:
  explicit KeptDetails(std::chrono::nanoseconds settle = core::SETTLE_TIME);

  // The project's files as they look before the answer is written from them.
  struct Look {
    std::optional<core::FileIdentity> index;    // index.md itself, a link not followed
    std::optional<core::FileIdentity> overlay;  // nothing when there is none
    std::int64_t settled_before = 0;
  };
  Look look(const std::filesystem::path& folder) const;

  // Keeps `body`, written after `look` from the index, the overlay and
  // `workflow` (the pinned workflow before its overlay, loaded through the
  // store of parsed workflows for `ref`). Nothing is kept unless the index
  // was a plain file and both had settled.
  void keep(const std::filesystem::path& folder, const Look& look, const std::filesystem::path& vault_root,
            const std::string& ref, std::shared_ptr<const workflow::Workflow> workflow, std::string body);

  // The kept answer while nothing it was written from has changed.
  std::optional<std::string> fresh(const std::filesystem::path& folder, const std::filesystem::path& vault_root,
                                   workflow::ParsedWorkflows& store);

 private:
  struct Entry {
    std::filesystem::path vault_root;
    core::FileIdentity index;
    std::optional<core::FileIdentity> overlay;
    std::string ref;
    std::shared_ptr<const workflow::Workflow> workflow;
    std::string body;
  };

  std::chrono::nanoseconds settle_;
  std::mutex mutex_;
  std::map<std::filesystem::path, std::shared_ptr<const Entry>> entries_;
};

// The answers the operator's detail route shares.
KeptDetails& kept_details();

}  // namespace orvik::operator_app
