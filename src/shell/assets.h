#pragma once
// The built front end, compressed into the executable at build time and served from it.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velquist::shell {

struct Asset {
  std::string_view mime;  // e.g. "text/html; charset=utf-8"
  std::string body;       // decompressed bytes
};

// One file as tools/embed_assets writes it into a generated table: Brotli-compressed bytes. The
// executable's table is the symbol `velquist_embedded_assets` of the `velquist_assets` library.
struct EmbeddedAsset {
  const char* path;  // "/index.html", "/assets/index-abc.js"
  const char* data;
  std::size_t size;
  std::size_t original_size;
};

struct EmbeddedAssetTable {
  const EmbeddedAsset* entries;  // sorted by path
  std::size_t count;
};

class Assets {
 public:
  // A view of a table (tests embed tables of their own); null is an empty set.
  explicit Assets(const EmbeddedAssetTable* table = nullptr) : table_(table) {}

  // The assets linked into this executable; empty when the build had no front end.
  static const Assets& embedded();

  // `path` as requested, e.g. "/" or "/assets/index-abc.js"; "/" answers index.html.
  std::optional<Asset> get(std::string_view path) const;
  bool empty() const;
  // Every embedded path, in table order.
  std::vector<std::string_view> paths() const;

  // The Content-Type served for a path, by its extension.
  static std::string_view mime_for(std::string_view path);

 private:
  const EmbeddedAsset* find(std::string_view path) const;
  const EmbeddedAssetTable* table_;
};

}  // namespace velquist::shell
