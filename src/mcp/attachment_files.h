#pragma once
// Pasted images and dropped files, written for an agent under the private attachment root: one
// folder per first eight characters of a workstream (or staging) id.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace velquist::mcp {

// Payloads larger than this (decoded) are refused before anything is decoded.
inline constexpr std::uint64_t kMaxAttachmentBytes = 100ull * 1024 * 1024;

// The folder name of an id (its first eight characters), or a refusal when that is not one
// plain, safe path component.
Result<std::string> attachment_folder_name(std::string_view id);

// Eight random hexadecimal digits, ".", and the given name's extension (after its last "."; the
// whole name without one) when that is 1-16 of [A-Za-z0-9._+-], else "bin".
std::string attachment_file_name(std::string_view given_name);

struct AttachmentWrite {
  std::string_view id;
  std::string_view data;           // standard Base64
  std::string_view given_name;     // only its extension is used
  std::string_view write_failure;  // "Failed to write ...: {}"
  std::uint64_t limit = kMaxAttachmentBytes;
};

// Decodes and writes one attachment (a new 0600 file, never an existing one or a link) and
// answers its path.
Result<std::string> save_attachment(const AttachmentWrite& write);

Result<std::string> save_clipboard_image(const std::string& workstream_id, const std::string& data,
                                         const std::string& extension);
Result<std::string> save_dropped_file(const std::string& workstream_id, const std::string& data,
                                      const std::string& filename);
// The files of other attachment folders (a prompt bar's staging folder) that a run of `id` is
// given, linked (else copied) into the id's own folder, so that they stay as long as that folder:
// the staging folder is cleaned as soon as the bar lets go, while the agent may read a file at
// any turn. Answers the paths in order, each one linked replaced by its new path; a path outside
// the attachment root, in the id's own folder, or not a regular file of ours stays as given.
Result<std::vector<std::string>> adopt_attachments(const std::string& workstream_id,
                                                   const std::vector<std::string>& paths);

// Removes the id's attachment folder; a folder that is not there is no fault.
Status cleanup_attachment_temps(const std::string& workstream_id);

}  // namespace velquist::mcp
