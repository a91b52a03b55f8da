#include "pty/scrollback.h"

namespace velquist::pty {

void Scrollback::append(std::string_view bytes) {
  if (bytes.empty()) return;
  std::lock_guard lock(mutex_);
  end_ += bytes.size();
  if (bytes.size() >= limit_) {
    kept_.assign(bytes.substr(bytes.size() - limit_));
    return;
  }
  kept_.append(bytes);
  // Trimmed in large steps, so a busy terminal does not move the whole buffer on every read.
  if (kept_.size() > 2 * limit_) kept_.erase(0, kept_.size() - limit_);
}

Scrollback::Snapshot Scrollback::snapshot() const {
  std::lock_guard lock(mutex_);
  const std::size_t from = kept_.size() > limit_ ? kept_.size() - limit_ : 0;
  return {kept_.substr(from), end_};
}

std::uint64_t Scrollback::end() const {
  std::lock_guard lock(mutex_);
  return end_;
}

}  // namespace velquist::pty
