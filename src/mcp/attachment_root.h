#pragma once
// The one folder under which attachment files are staged: private to this user.
#include <filesystem>

namespace velquist::mcp {

// $XDG_RUNTIME_DIR/velquist/attachments when that variable names an absolute folder, else
// $XDG_CACHE_HOME/velquist/attachments (default ~/.cache). Only computes the path.
std::filesystem::path attachment_root();

}  // namespace velquist::mcp
