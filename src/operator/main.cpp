// workflow-operator: the permission server when --permission-mcp is among the
// arguments (the agent CLI starts it so on every turn, so it loads nothing
// else), the desktop application otherwise: on the demo's own vault with
// --demo.
#include "agent/permission_mcp.h"
#include "operator/shell.h"

int main(int argc, char** argv) {
  if (orvik::operator_app::wants_permission_server(argc, argv)) {
    return orvik::agent::run_permission_mcp_server();
  }
  using orvik::operator_app::StartMode;
  return orvik::operator_app::run_desktop_app(
      orvik::operator_app::wants_demo(argc, argv) ? StartMode::demo : StartMode::normal);
}
