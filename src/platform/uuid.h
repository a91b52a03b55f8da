#pragma once
#include <string>

namespace velquist::platform {

// A version-4 UUID from the system's random source: hyphenated, lower-case hexadecimal.
std::string uuid_v4();

}  // namespace velquist::platform
