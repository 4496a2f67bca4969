// The permission server as the operator's --permission-mcp mode runs it,
// without the rest of the operator.
#include "agent/permission_mcp.h"

int main() {
  return orvik::agent::run_permission_mcp_server();
}
