/*
 * Formats the current local time, to the minute, into a fixed subject, so calls within one minute
 * return equal text.
 */
#include "git/auto_save_message.h"

#include <fmt/format.h>

#include <ctime>

namespace velquist::git {

std::string auto_save_message() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M", &local);
  return fmt::format("checkpoint: auto-save {} (SQUASH ME)", stamp);
}

}  // namespace velquist::git
