#pragma once
// The built front end, compressed into the executable at build time and served from it.
#include <optional>
#include <string>
#include <string_view>

namespace velquist::shell {

struct Asset {
  std::string_view mime;  // e.g. "text/html; charset=utf-8"
  std::string body;       // decompressed bytes
};

class Assets {
 public:
  // The assets linked into this executable; empty when the build had no front end.
  static const Assets& embedded();

  // `path` as requested, e.g. "/" or "/assets/index-abc.js"; "/" answers index.html.
  std::optional<Asset> get(std::string_view path) const;
  bool empty() const;
};

}  // namespace velquist::shell
