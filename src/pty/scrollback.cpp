/*
 * Keeps the last limit_ bytes of output in a ring whose positions follow from the running count
 * end_ alone.
 */
#include "pty/scrollback.h"

#include <algorithm>
#include <cstring>

namespace velquist::pty {

void Scrollback::append(std::string_view bytes) {
  if (bytes.empty()) return;
  std::lock_guard lock(mutex_);
  // Counted before trimming and even with a limit of 0, so end_ stays the true total.
  end_ += bytes.size();
  if (limit_ == 0) return;
  if (!ring_) ring_ = std::make_unique_for_overwrite<char[]>(limit_);
  if (bytes.size() > limit_) bytes.remove_prefix(bytes.size() - limit_);
  // With limit 8 and end_ going from 6 to 11, five bytes start at 6: two fit there, three wrap to
  // 0.
  const std::size_t at = static_cast<std::size_t>((end_ - bytes.size()) % limit_);
  const std::size_t first = std::min(bytes.size(), limit_ - at);
  std::memcpy(ring_.get() + at, bytes.data(), first);
  std::memcpy(ring_.get(), bytes.data() + first, bytes.size() - first);
}

Scrollback::Snapshot Scrollback::snapshot() const {
  std::lock_guard lock(mutex_);
  Snapshot snap{{}, end_};
  if (!ring_) return snap;
  const std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(end_, limit_));
  // The oldest kept byte: with end_ 11 and limit 8, reading starts at 3, takes five bytes, then
  // three from 0.
  const std::size_t from = static_cast<std::size_t>((end_ - kept) % limit_);
  const std::size_t first = std::min(kept, limit_ - from);
  snap.bytes.reserve(kept);
  snap.bytes.append(ring_.get() + from, first);
  snap.bytes.append(ring_.get(), kept - first);
  return snap;
}

std::uint64_t Scrollback::end() const {
  std::lock_guard lock(mutex_);
  return end_;
}

}  // namespace velquist::pty
