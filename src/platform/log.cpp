#include "platform/log.h"

#include <cstdio>
#include <string>

namespace velquist::platform {

void log_line(std::string_view line) noexcept {
  try {
    std::string whole;
    whole.reserve(line.size() + 1);
    whole.append(line).push_back('\n');
    // Standard error is unbuffered: this is one write, and stdio's lock keeps it apart from
    // other threads' lines.
    (void)std::fwrite(whole.data(), 1, whole.size(), stderr);
  } catch (...) {
  }
}

}  // namespace velquist::platform
