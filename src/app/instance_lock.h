#pragma once
// One running app per pair of folders. Two apps on one configuration would overwrite each
// other's settings (the file is saved whole) and serve token; the second is refused with a
// message that names the first. The lock is flock()ed, so a process that dies (killed, crashed)
// leaves nothing that blocks the next start.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fd.h"
#include "platform/result.h"

namespace velquist::app {

inline constexpr std::string_view kLockFileName = "velquist.lock";

class InstanceLock {
 public:
  // Locks `kLockFileName` in each folder (created when missing; one folder given twice is locked
  // once). Fails with kind refused and a message naming the running app (its pid, mode and
  // address, from the lock file) when another process holds either lock.
  static Result<InstanceLock> acquire(const std::vector<std::filesystem::path>& folders);

  // What the lock files say about this app: "pid 123", "mode serve", "url http://127.0.0.1:5/"
  // (the address without its token), one per line.
  void describe(std::string_view mode, std::string_view url = {});

 private:
  std::vector<platform::Fd> files_;
};

// The lock for the app's configuration and data folders, held until the process ends (a restart
// by exec lets it go: the descriptors close on exec).
Status lock_app_folders(std::string_view mode);
void describe_app_instance(std::string_view mode, std::string_view url);

}  // namespace velquist::app
