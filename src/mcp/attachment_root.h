#pragma once
// The one folder under which attachment files are staged: private to this user.
#include <filesystem>

#include "platform/fd.h"
#include "platform/result.h"

namespace velquist::mcp {

// $XDG_RUNTIME_DIR/velquist/attachments when that variable names an absolute folder, else
// $XDG_CACHE_HOME/velquist/attachments (default ~/.cache, the home folder from $HOME or the
// password database); with no home folder at all, /tmp/velquist-<uid>/attachments. Only
// computes the path.
std::filesystem::path attachment_root();

// Opens the root as a folder descriptor. Our own folders on the way ("velquist" and
// "attachments") must be real folders (no links) owned by this user; group and other bits are
// taken away. With `create`, missing folders are made 0700; without, a missing root answers an
// empty Fd. Failures carry the operating system's text or the reason of a refused folder.
Result<platform::Fd> open_attachment_root(bool create);

// Opens (and with `create` makes, 0700) the folder `name` inside `parent`, refusing a link and a
// folder that is not ours. Without `create`, a missing folder answers an empty Fd.
Result<platform::Fd> open_private_dir(int parent, const std::filesystem::path& parent_path,
                                      const std::string& name, bool create);

}  // namespace velquist::mcp
