/*
 * Locates a worktree's git index and parses its bytes into paths. index_file_of resolves ".git",
 * which may be a folder or a file pointing elsewhere, and index_paths walks the header, entries
 * and extensions with one cursor. An index is accepted whole or not at all: a failed check returns
 * nothing, never a partial list. The cursor must stay at or below end throughout, because the end
 * - at checks are unsigned and would wrap.
 */
#include "workspace/git_index.h"

#include <cctype>
#include <cstdint>

#include "platform/files.h"

namespace velquist::workspace {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kSha1Size = 20;
// ctime, mtime (8 each), dev, ino, mode, uid, gid, size (4 each), the object id, the flags.
constexpr std::size_t kEntryHead = 40 + kSha1Size + 2;
// Two 8-byte times, dev and ino come first: 8 + 8 + 4 + 4 = 24.
constexpr std::size_t kModeAt = 24;
constexpr std::uint16_t kExtended = 0x4000;
constexpr std::uint16_t kNameMask = 0x0fff;
constexpr std::uint32_t kTypeMask = 0170000, kDirectory = 0040000;

std::uint32_t be32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return (std::uint32_t{u[0]} << 24) | (std::uint32_t{u[1]} << 16) | (std::uint32_t{u[2]} << 8) | u[3];
}

std::uint16_t be16(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<std::uint16_t>((u[0] << 8) | u[1]);
}

// Git's offset varint (each continuation adds one before shifting); nothing on overflow.
std::optional<std::size_t> varint(std::string_view bytes, std::size_t& at) {
  if (at >= bytes.size()) return std::nullopt;
  auto c = static_cast<unsigned char>(bytes[at++]);
  std::size_t value = c & 127;
  while (c & 128) {
    // The shift below needs seven free bits at the top; a value too large for that is refused
    // first.
    if (at >= bytes.size() || value > (SIZE_MAX >> 8)) return std::nullopt;
    ++value;
    c = static_cast<unsigned char>(bytes[at++]);
    // The bytes 0x80 0x00 give 0, then 0 + 1 = 1, then (1 << 7) + 0 = 128, so two-byte values
    // begin where one-byte values end.
    value = (value << 7) + (c & 127);
  }
  return value;
}

// A missing file, a failed read and a file over 64 MiB all give nothing.
std::optional<std::string> read_small(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec || size > (64u << 20)) return std::nullopt;
  auto text = platform::read_file(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.remove_suffix(1);
  return s;
}

// Looks for the bare key in any letter case, without parsing sections or values. Any mention is
// enough to leave the index to git.
bool mentions_object_format(std::string_view config) {
  static constexpr std::string_view kKey = "objectformat";
  for (std::size_t at = 0; at + kKey.size() <= config.size(); ++at) {
    std::size_t i = 0;
    while (i < kKey.size() && std::tolower(static_cast<unsigned char>(config[at + i])) == kKey[i]) ++i;
    if (i == kKey.size()) return true;
  }
  return false;
}

}  // namespace

std::optional<fs::path> index_file_of(const fs::path& top) {
  const auto dot_git = top / ".git";
  std::error_code ec;
  fs::path git_dir, common;
  if (fs::is_directory(dot_git, ec)) {
    git_dir = common = dot_git;
  } else {
    auto text = read_small(dot_git);
    if (!text || !text->starts_with("gitdir:")) return std::nullopt;
    git_dir = fs::path(trimmed(std::string_view(*text).substr(7)));
    // A relative gitdir is resolved against the worktree's top, not the process's current folder.
    if (git_dir.is_relative()) git_dir = top / git_dir;
    common = git_dir;
    // A linked worktree shares its config through this file: "../.." in /repo/.git/worktrees/x
    // leads to /repo/.git. Without the file, both folders are the same.
    if (auto named = read_small(git_dir / "commondir")) {
      fs::path dir(trimmed(*named));
      common = dir.is_relative() ? (git_dir / dir).lexically_normal() : dir;
    }
  }
  // A SHA-256 repository's entries are laid out otherwise: git reads those.
  if (auto config = read_small(common / "config"); config && mentions_object_format(*config))
    return std::nullopt;
  // The index belongs to the worktree, so it comes from git_dir even when the config came from
  // common.
  return git_dir / "index";
}

std::optional<std::vector<std::string>> index_paths(std::string_view bytes,
                                                    const std::function<bool(std::string_view)>& keep) {
  if (bytes.size() < 12 + kSha1Size || bytes.substr(0, 4) != "DIRC") return std::nullopt;
  const std::uint32_t version = be32(bytes.data() + 4);
  if (version < 2 || version > 4) return std::nullopt;
  const std::uint32_t count = be32(bytes.data() + 8);
  const std::size_t end = bytes.size() - kSha1Size;  // the trailing checksum
  std::vector<std::string> kept;
  std::string name, previous;
  std::size_t at = 12;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t start = at;
    // This check also ends the loop when the header's count is larger than the file can hold.
    if (end - at < kEntryHead) return std::nullopt;
    // A sparse index folds whole folders into one entry.
    if ((be32(bytes.data() + at + kModeAt) & kTypeMask) == kDirectory) return std::nullopt;
    const std::uint16_t flags = be16(bytes.data() + at + kEntryHead - 2);
    at += kEntryHead;
    if (flags & kExtended) {
      if (version < 3 || end - at < 2) return std::nullopt;
      at += 2;
    }
    // Keeps the last path for the prefix and duplicate tests; name now holds stale text that both
    // branches overwrite.
    previous.swap(name);
    if (version == 4) {
      name = previous;
      const auto strip = varint(bytes.substr(0, end), at);
      // Version 4 stores how much to drop from the previous path and what to append: after
      // "src/a.cpp", 5 and "b.h" give "src/b.h".
      if (!strip || *strip > name.size()) return std::nullopt;
      const auto nul = bytes.find('\0', at);
      if (nul == std::string_view::npos || nul >= end) return std::nullopt;
      name.resize(name.size() - *strip);
      name.append(bytes.substr(at, nul - at));
      at = nul + 1;
    } else {
      std::size_t length = flags & kNameMask;
      if (length == kNameMask) {  // longer names are told by their NUL alone
        const auto nul = bytes.find('\0', at);
        if (nul == std::string_view::npos || nul >= end) return std::nullopt;
        length = nul - at;
      }
      // One more than the name, for its closing NUL.
      if (end - at < length + 1) return std::nullopt;
      name.assign(bytes.substr(at, length));
      // Entries are padded with NULs (one at least) to a multiple of eight bytes.
      at = start + ((at - start + length + 8) & ~std::size_t{7});
      // The padding may reach past end even when the name fits. With a 62-byte head, a 1-byte name
      // fills 64 bytes and a 2-byte name 72.
      if (at > end) return std::nullopt;
    }
    // A conflicted path has an entry per side, one after the other.
    if (i > 0 && name == previous) continue;
    if (keep(name)) kept.push_back(name);
  }
  // Extensions follow; one that moves entries elsewhere means these are not all of them.
  while (end - at >= 8) {
    const std::string_view signature = bytes.substr(at, 4);
    if (signature == "link" || signature == "sdir") return std::nullopt;
    const std::uint32_t size = be32(bytes.data() + at + 4);
    // The size excludes the extension's own 8-byte header.
    if (end - at - 8 < size) return std::nullopt;
    at += 8 + size;
  }
  // Leftover bytes mean the walk lost step with the layout, so the paths are not to be relied on.
  if (at != end) return std::nullopt;
  return kept;
}

}  // namespace velquist::workspace
