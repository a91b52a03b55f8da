#pragma once
// Terminal sessions by session id. Dropping a session releases it: the terminal is closed first
// (which ends the programs on it and the reader's output), then the reader thread is joined.
#include <sys/types.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/guarded.h"

namespace velquist::pty {

class PtySession {
 public:
  PtySession(int master_fd, pid_t child_pid, std::thread reader);
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  int master_fd() const { return master_fd_; }
  pid_t child_pid() const { return child_pid_; }
  std::mutex& writer_lock() { return writer_lock_; }

 private:
  int master_fd_;
  pid_t child_pid_;
  std::mutex writer_lock_;
  std::thread reader_;
};

struct PtyManager {
  Guarded<std::map<std::string, std::unique_ptr<PtySession>>> sessions;
};

}  // namespace velquist::pty
