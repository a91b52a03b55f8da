/*
 * Stores Base64 payloads as private files in per-id folders, carries staged files over to another
 * id's folder, and removes such folders. Saving checks the id and size, opens the folder through
 * checked descriptors, validates the Base64, and then creates and fills a new file. Adopting
 * recognises paths of the shape saving produces and gives those files a second name, so cleaning
 * the staging folder does not take them away. The id's folder name is derived in one place, which
 * keeps saving, adopting and cleaning in agreement.
 */
#include "mcp/attachment_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "mcp/attachment_root.h"
#include "mcp/strict_base64.h"
#include "platform/errno_text.h"
#include "platform/fd.h"
#include "platform/utf8.h"
#include "platform/uuid.h"

namespace velquist::mcp {

namespace {

// Must stay a multiple of four: four Base64 symbols make three bytes, so each piece starts on a
// group boundary and can be decoded alone.
constexpr std::size_t kPieceSymbols = std::size_t(256) * 1024;  // decoded and written in pieces of 192 KiB

// Plain ASCII ranges keep the test independent of the locale. Slashes and NUL are excluded, so an
// accepted extension cannot add a path component.
bool safe_extension_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '+' || c == '-';
}

// write may take fewer bytes than offered, so the accepted part is dropped from the view and the
// rest is tried again. A signal before any byte was written is simply retried.
Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(platform::errno_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok();
}

// The data must have passed check_base64 first, since decoding here reports no error. One buffer
// is reused, so memory use does not grow with the attachment's decoded size.
Status write_decoded(platform::Fd file, std::string_view data) {
  std::string piece;
  piece.reserve(kPieceSymbols / 4 * 3 + 3);
  for (std::size_t at = 0; at < data.size(); at += kPieceSymbols) {
    piece.clear();
    decode_checked_base64(data.substr(at, kPieceSymbols), piece);
    VQ_CHECK(write_all(file.get(), piece));
  }
  // Closing by hand lets a write error that surfaces only at close reach the caller. The
  // descriptor is released first so that it has one owner to close it.
  if (::close(file.release()) != 0) return fail(platform::errno_text(errno));
  return ok();
}

// A new file under a fresh random name; a name that exists already is never reused.
Result<std::pair<platform::Fd, std::string>> create_new_file(int dir, std::string_view given_name) {
  for (int attempt = 0;; ++attempt) {
    auto name = attachment_file_name(given_name);
    platform::Fd file(
        ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file) return std::pair{std::move(file), std::move(name)};
    // Only a name collision is retried, with a fresh name, up to nine tries in all; other errors
    // end the loop at once.
    if (errno != EEXIST || attempt == 8) return fail(platform::errno_text(errno));
  }
}

// The folder and file name of a path directly inside a folder of the root, as save_attachment
// forms them; nothing else is one of ours.
std::optional<std::pair<std::string, std::string>> staged_parts(std::string_view path,
                                                                std::string_view root) {
  // The character after the root must be a slash, so with root "/r/att" the path "/r/attic/x" is
  // refused although the prefix matches. "/r/att/ab12cd34/x.png" gives "ab12cd34" and "x.png".
  if (!path.starts_with(root) || path.size() <= root.size() + 1 || path[root.size()] != '/')
    return std::nullopt;
  const auto rest = path.substr(root.size() + 1);
  const auto slash = rest.find('/');
  if (slash == rest.npos) return std::nullopt;
  const auto folder = rest.substr(0, slash), name = rest.substr(slash + 1);
  // A real folder name comes through the shortening unchanged. "ab12cd34ef" would become
  // "ab12cd34", so it differs and is refused.
  auto checked = attachment_folder_name(folder);
  if (!checked || *checked != folder || name.empty() || name == "." || name == ".." ||
      name.find('/') != name.npos)
    return std::nullopt;
  return std::pair{std::string(folder), std::string(name)};
}

// Writes to a descriptor the caller keeps and must close. A link under the source name is refused
// at open.
Status copy_into(int from_dir, const std::string& name, int file) {
  platform::Fd in(::openat(from_dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in) return fail(platform::errno_text(errno));
  std::string buffer(std::size_t(64) * 1024, '\0');
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(platform::errno_text(errno));
    if (n == 0) return ok();
    VQ_CHECK(write_all(file, std::string_view(buffer.data(), std::size_t(n))));
  }
}

// A new name for `name` in `to_dir` that is the same file (a hard link), else a copy of it.
Result<std::string> link_or_copy(int from_dir, const std::string& name, int to_dir) {
  // The first try keeps the file's own name; after a collision a random name with the same kind of
  // extension is tried.
  std::string target = name;
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (::linkat(from_dir, name.c_str(), to_dir, target.c_str(), 0) == 0) return target;
    // Other errors, such as folders on different file systems, mean linking will not work here, so
    // the copy below takes over. Eight collisions in a row lead there too.
    if (errno != EEXIST) break;
    target = attachment_file_name(name);
  }
  VQ_TRY(auto created, create_new_file(to_dir, name));
  auto& [file, copy] = created;
  if (auto copied = copy_into(from_dir, name, file.get()); !copied) {
    ::unlinkat(to_dir, copy.c_str(), 0);
    // The partial copy has been unlinked by now, so the folder does not keep a truncated file.
    return fail(copied.error());
  }
  if (::close(file.release()) != 0) return fail(platform::errno_text(errno));
  return copy;
}

}  // namespace

// Counts UTF-8 start bytes and cuts before the ninth, so a character is not split: "abcdefghij"
// gives "abcdefgh". Ids that share their first eight characters therefore share a folder.
Result<std::string> attachment_folder_name(std::string_view id) {
  std::size_t chars = 0, end = id.size();
  for (std::size_t i = 0; i < id.size(); ++i) {
    if ((static_cast<unsigned char>(id[i]) & 0xC0) != 0x80 && chars++ == 8) {
      end = i;
      break;
    }
  }
  const auto name = id.substr(0, end);
  // The explicit length 4 keeps the trailing NUL in the searched set; a plain literal would end
  // before it.
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\\:\0", 4)) != name.npos)
    return fail(ErrorKind::invalid_argument,
                "Invalid attachment id: its first eight characters must name one plain folder");
  return std::string(name);
}

std::string attachment_file_name(std::string_view given_name) {
  auto extension =
      given_name.substr(given_name.rfind('.') == given_name.npos ? 0 : given_name.rfind('.') + 1);
  // "photo.tar.gz" yields "gz" and "README" yields "README", while "photo." yields an empty
  // extension and so "bin".
  bool safe = !extension.empty() && extension.size() <= 16;
  for (unsigned char c : extension) safe = safe && safe_extension_char(c);
  return platform::uuid_v4().substr(0, 8) + "." + std::string(safe ? extension : "bin");
}

Result<std::string> save_attachment(const AttachmentWrite& write) {
  VQ_TRY(auto folder, attachment_folder_name(write.id));
  // Comes before any folder is made, so an oversized payload leaves nothing on disk.
  if (const auto size = claimed_decoded_size(write.data); size > write.limit)
    return failf(ErrorKind::refused, "Attachment too large: {} bytes (limit {})", size, write.limit);

  const auto root_path = attachment_root();
  if (!platform::is_valid_utf8(root_path.native())) return fail("Attachment path contains invalid UTF-8");
  auto root = open_attachment_root(true);
  if (!root) return failf("Failed to create attachment dir: {}", root.error());
  auto dir = open_private_dir(root->get(), root_path, folder, true);
  if (!dir) return failf("Failed to create attachment dir: {}", dir.error());
  // The whole payload is validated before the file is created, because write_decoded relies on it.
  if (auto checked = check_base64(write.data); !checked)
    return failf(ErrorKind::invalid_argument, "Invalid base64 data: {}", checked.error());

  auto created = create_new_file(dir->get(), write.given_name);
  if (!created) return fail(fmt::format(fmt::runtime(write.write_failure), created.error()));
  auto& [file, name] = *created;
  if (auto written = write_decoded(std::move(file), write.data); !written) {
    ::unlinkat(dir->get(), name.c_str(), 0);  // no half-written file is left for an agent to read
    return fail(fmt::format(fmt::runtime(write.write_failure), written.error()));
  }
  return (root_path / folder / name).string();
}

Result<std::string> save_clipboard_image(const std::string& workstream_id, const std::string& data,
                                         const std::string& extension) {
  // The prefix gives the name a dot to split at: "png" becomes "clipboard.png", and an empty
  // extension ends up as "bin".
  const auto given = "clipboard." + extension;
  return save_attachment({workstream_id, data, given, "Failed to write attachment file: {}"});
}

Result<std::string> save_dropped_file(const std::string& workstream_id, const std::string& data,
                                      const std::string& filename) {
  return save_attachment({workstream_id, data, filename, "Failed to write dropped file: {}"});
}

Result<std::vector<std::string>> adopt_attachments(const std::string& workstream_id,
                                                   const std::vector<std::string>& paths) {
  VQ_TRY(auto own, attachment_folder_name(workstream_id));
  const auto root_path = attachment_root();
  const std::string root_text = root_path.string();
  std::vector<std::string> out;
  out.reserve(paths.size());
  // Opened at the first path that needs them and then reused, so a list with nothing to adopt
  // creates no folder.
  platform::Fd root, own_dir;
  for (const auto& path : paths) {
    // The given path goes in first and is replaced only after a successful link or copy, so each
    // skip below leaves it in place and the order holds.
    out.push_back(path);
    auto parts = staged_parts(path, root_text);
    if (!parts || parts->first == own) continue;
    const auto& [folder, name] = *parts;
    if (!root) {
      auto opened = open_attachment_root(false);
      if (!opened) return failf("Failed to keep attachment {}: {}", path, opened.error());
      if (!*opened) continue;  // no root: nothing of ours to keep
      root = std::move(*opened);
    }
    // A folder or file that is not plainly ours (a link, another user's) is left alone.
    auto from = open_private_dir(root.get(), root_path, folder, false);
    if (!from || !*from) continue;
    struct stat st {};
    // Without following links, a symbolic link is seen as a link and fails the regular-file test.
    if (::fstatat(from->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (!own_dir) {
      auto made = open_private_dir(root.get(), root_path, own, true);
      if (!made) return failf("Failed to create attachment dir: {}", made.error());
      own_dir = std::move(*made);
    }
    auto kept = link_or_copy(from->get(), name, own_dir.get());
    if (!kept) return failf("Failed to keep attachment {}: {}", path, kept.error());
    out.back() = (root_path / own / *kept).string();
  }
  return out;
}

Status cleanup_attachment_temps(const std::string& workstream_id) {
  VQ_TRY(auto folder, attachment_folder_name(workstream_id));
  // Opening without create makes nothing and checks our folders on the way; an empty descriptor
  // means there is no root to clean.
  auto root = open_attachment_root(false);
  if (!root) return failf("Failed to clean up attachment temps: {}", root.error());
  if (!*root) return ok();
  struct stat st {};
  if (::fstatat(root->get(), folder.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return ok();
  std::error_code ec;
  // remove_all never follows links: a link in the folder goes, not what it names.
  std::filesystem::remove_all(attachment_root() / folder, ec);
  if (ec) return failf("Failed to clean up attachment temps: {}", ec.message());
  return ok();
}

}  // namespace velquist::mcp
