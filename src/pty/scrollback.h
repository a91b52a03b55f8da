#pragma once
// A terminal's recent output, kept so that a view attached later (another screen, a reloaded
// page) can draw what the program printed before it. Bounded: the oldest bytes go first. The
// count of every byte ever kept lets a view join the kept bytes with the live events it already
// holds without drawing any twice.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace velquist::pty {

class Scrollback {
 public:
  static constexpr std::size_t kDefaultLimit = 256 * 1024;

  explicit Scrollback(std::size_t limit = kDefaultLimit) : limit_(limit) {}

  void append(std::string_view bytes);

  struct Snapshot {
    std::string bytes;      // the kept bytes, oldest first
    std::uint64_t end = 0;  // how many bytes the terminal printed up to the last one kept
  };
  Snapshot snapshot() const;
  std::uint64_t end() const;

 private:
  const std::size_t limit_;
  mutable std::mutex mutex_;
  // A ring: byte i of the output sits at i % limit_, so a busy terminal's bytes are copied in once
  // and never moved. Allocated on the first byte and left uninitialised, so a quiet terminal costs
  // no memory.
  std::unique_ptr<char[]> ring_;  // guarded by mutex_
  std::uint64_t end_ = 0;         // guarded by mutex_
};

}  // namespace velquist::pty
