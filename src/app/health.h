#pragma once
#include "platform/json.h"

namespace velquist::app {

inline constexpr const char* kProductName = "Velquist";
inline constexpr const char* kAppVersion = "0.1.9";
inline constexpr const char* kPlatformName = "linux";

// The health check's record: the same on every call, built from constants.
Json health_check();

}  // namespace velquist::app
