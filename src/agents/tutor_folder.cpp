#include "agents/tutor_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/errno_text.h"

namespace velquist::agents {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "velquist-tutor-";

// Only real folders of ours: a link or another user's folder of the same name is left alone.
bool is_stale_tutor_folder(const fs::directory_entry& entry, fs::file_time_type cutoff) {
  if (!entry.path().filename().string().starts_with(kPrefix)) return false;
  struct stat st {};
  if (::lstat(entry.path().c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
  std::error_code ec;
  const auto modified = fs::last_write_time(entry.path(), ec);
  return !ec && modified < cutoff;
}

void remove_stale_folders(const fs::path& base) {
  std::error_code ec;
  const auto cutoff = fs::file_time_type::clock::now() - kTutorFolderLifetime;
  for (const auto& entry : fs::directory_iterator(base, ec)) {
    if (is_stale_tutor_folder(entry, cutoff)) fs::remove_all(entry.path(), ec);
  }
}

}  // namespace

Result<std::string> create_tutor_folder() {
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) return failf("Cannot find the temporary folder: {}", ec.message());
  remove_stale_folders(base);
  std::string path = (base / kPrefix).string() + "XXXXXX";
  // mkdtemp picks a name no one holds and makes the folder 0700 in one step.
  if (::mkdtemp(path.data()) == nullptr)
    return failf("Failed to create tutor folder: {}", platform::errno_text(errno));
  return path;
}

}  // namespace velquist::agents
