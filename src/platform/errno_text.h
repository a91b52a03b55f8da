#pragma once
// The operating system's text for an errno value, safe to call from any thread.
#include <string>

namespace velquist::platform {

std::string errno_text(int err);

}  // namespace velquist::platform
