#pragma once
// Terminal sessions by session id. The table's lock covers look-up, insertion and removal only:
// callers copy a session's pointer out and write, resize or release it after the lock is gone,
// so a terminal whose program stopped reading, or a release that waits for its reader, never
// holds up the other terminals.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pty/session.h"
#include "runtime/guarded.h"

namespace velquist::pty {

struct PtyManager {
  runtime::Guarded<std::map<std::string, std::shared_ptr<PtySession>>> sessions;

  // Stores `session` under `id`; a session that was there is released (outside the lock).
  void store(const std::string& id, std::shared_ptr<PtySession> session);
  std::shared_ptr<PtySession> find(const std::string& id);
  // Takes the session out of the table; the caller releases it.
  std::shared_ptr<PtySession> take(const std::string& id);
  std::vector<std::string> ids();
};

}  // namespace velquist::pty
