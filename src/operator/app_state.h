#pragma once
// The operator's in-memory state, one per HTTP application and shared by every
// request. Only the server's loop thread touches it, so it has no lock of its
// own: code between two suspension points runs without interleaving. Nothing
// here is persisted; a restart begins empty.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async_mutex.h"
#include "operator/permission_relay.h"
#include "operator/run_registry.h"
#include "operator/run_states.h"
#include "operator/vault_work.h"
#include "setup/onboarding.h"

namespace orvik::http {
class WorkerPool;
}
namespace orvik::workflow {
struct Playbook;
}

namespace orvik::operator_app {

struct ListingFlight;

class AppState {
 public:
  // None until the first-run wizard has saved a configuration.
  const std::optional<setup::OnboardingConfig>& config() const { return config_; }
  void set_config(std::optional<setup::OnboardingConfig> config) { config_ = std::move(config); }

  // The file that start-up read the configuration from and changes go to.
  const std::filesystem::path& config_file() const { return config_file_; }
  void set_config_file(std::filesystem::path file) { config_file_ = std::move(file); }

  // The server's threads for blocking work (setup checks, the repair's
  // write); known from start-up on.
  http::WorkerPool& workers() const { return *workers_; }
  void set_workers(http::WorkerPool& workers) { workers_ = &workers; }

  // The located knowledge repository, links resolved; none when not found.
  const std::optional<std::filesystem::path>& knowledge_repo() const { return knowledge_repo_; }
  void set_knowledge_repo(std::optional<std::filesystem::path> folder) {
    knowledge_repo_ = std::move(folder);
  }

  // Where installed playbook skills are looked for.
  const std::filesystem::path& skills_root() const { return skills_root_; }
  void set_skills_root(std::filesystem::path folder) { skills_root_ = std::move(folder); }

  // The first installed playbook, loaded once at start-up; none when there
  // is none.
  const std::shared_ptr<const workflow::Playbook>& playbook() const { return playbook_; }
  void set_playbook(std::shared_ptr<const workflow::Playbook> playbook) { playbook_ = std::move(playbook); }

  // The lock of a project folder, created on first use. The key is the folder
  // with its symbolic links resolved, so two routes to one folder share a
  // lock. Shared so that a holder survives drop_project_lock.
  std::shared_ptr<core::AsyncMutex> project_lock(const std::filesystem::path& project_folder);
  // Forgets the lock of a deleted project.
  void drop_project_lock(const std::filesystem::path& project_folder);

  // Runners, runs and prompt drafts by project slug.
  RunRegistry& runs() { return runs_; }
  const RunRegistry& runs() const { return runs_; }

  // Permission prompts and the streams that show them.
  PermissionRelay& permissions() { return permissions_; }

  // Every project's latest run at a glance, and the streams that follow them.
  RunStates& run_states() { return run_states_; }

  // Git work on the vault (history commits, syncs), one job at a time.
  VaultWork& vault_work() { return vault_work_; }

  // The project listing being read, which requests arriving meanwhile share
  // (see project_list.h); none between listings.
  std::shared_ptr<ListingFlight>& listing_flight() { return listing_flight_; }

  // The program (and arguments) that starts the permission server for agent
  // turns; empty means this executable with --permission-mcp. Tests point it
  // at a stand-alone server, since a test executable has no such mode.
  const std::vector<std::string>& permission_mcp_command() const { return permission_mcp_command_; }
  void set_permission_mcp_command(std::vector<std::string> command) {
    permission_mcp_command_ = std::move(command);
  }

  // The launch token, which agent turns get in their environment so that
  // the permission server can reach the relay.
  const std::string& access_token() const { return access_token_; }
  void set_access_token(std::string token) { access_token_ = std::move(token); }

 private:
  std::optional<setup::OnboardingConfig> config_;
  std::filesystem::path config_file_;
  http::WorkerPool* workers_ = nullptr;
  std::optional<std::filesystem::path> knowledge_repo_;
  std::filesystem::path skills_root_;
  std::shared_ptr<const workflow::Playbook> playbook_;
  std::map<std::filesystem::path, std::shared_ptr<core::AsyncMutex>> project_locks_;
  RunRegistry runs_;
  PermissionRelay permissions_;
  RunStates run_states_;
  std::vector<std::string> permission_mcp_command_;
  std::string access_token_;
  std::shared_ptr<ListingFlight> listing_flight_;
  // Last, so it is destroyed first: its queued commits finish while the rest
  // of the state still stands.
  VaultWork vault_work_;
};

}  // namespace orvik::operator_app
