#include "platform/errno_text.h"

#include <cstring>

namespace velquist::platform {

std::string errno_text(int err) {
  char buf[256];
  // GNU strerror_r: answers a pointer that may or may not be buf.
  return ::strerror_r(err, buf, sizeof buf);
}

}  // namespace velquist::platform
