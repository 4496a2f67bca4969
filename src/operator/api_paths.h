#pragma once
// Where the operator's API hangs.
#include <string_view>

namespace orvik::operator_app {

inline constexpr std::string_view APP_TITLE = "Orvik-Workflow";
inline constexpr std::string_view API_PREFIX = "/api";

}  // namespace orvik::operator_app
