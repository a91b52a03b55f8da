/*
 * Serves front-end files from a table linked into the executable. get() finds an entry by binary
 * search, unpacks its Brotli bytes into a new string and adds the type from mime_for(). The table
 * is only read and nothing unpacked is cached, so each request decompresses again.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <utility>

#include "platform/log.h"

// Weak: a build without the front end defines no table, and its address is then null.
extern "C" __attribute__((weak)) const velquist::shell::EmbeddedAssetTable velquist_embedded_assets;

namespace velquist::shell {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kMimeTypes{{
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".webmanifest", "application/manifest+json"},
    {".txt", "text/plain; charset=utf-8"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".ttf", "font/ttf"},
    {".otf", "font/otf"},
    {".wasm", "application/wasm"},
}};

}  // namespace

const Assets& Assets::embedded() {
  static const Assets assets(&velquist_embedded_assets);  // null when none is linked
  return assets;
}

bool Assets::empty() const {
  // Covers the null table too, so callers may dereference table_ once this is false.
  return table_ == nullptr || table_->count == 0;
}

std::vector<std::string_view> Assets::paths() const {
  std::vector<std::string_view> out;
  if (empty()) return out;
  out.reserve(table_->count);
  for (std::size_t i = 0; i < table_->count; ++i) out.emplace_back(table_->entries[i].path);
  return out;
}

std::string_view Assets::mime_for(std::string_view path) {
  // Only the last segment counts: "/v1.2/readme" has no extension and gets the fallback type,
  // while "/a/APP.MIN.JS" yields ".JS", lowered to ".js".
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext(name.substr(dot));
    // The unsigned char parameter matters: tolower is undefined for negative values, which bytes
    // above 127 can be as plain char.
    std::ranges::transform(ext, ext.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [known, mime] : kMimeTypes) {
      if (ext == known) return mime;
    }
  }
  return "application/octet-stream";
}

const EmbeddedAsset* Assets::find(std::string_view path) const {
  if (empty()) return nullptr;
  const EmbeddedAsset* begin = table_->entries;
  const EmbeddedAsset* end = begin + table_->count;
  // Needs the table sorted in string_view order. A missing path lands on its successor or on end:
  // with "/a.js" and "/c.js", asking for "/b.js" stops at "/c.js", so equality is still checked
  // below.
  const EmbeddedAsset* it = std::lower_bound(
      begin, end, path,
      [](const EmbeddedAsset& e, std::string_view p) { return std::string_view(e.path) < p; });
  return it != end && std::string_view(it->path) == path ? it : nullptr;
}

std::optional<Asset> Assets::get(std::string_view path) const {
  // Rewritten before both the lookup and mime_for(), so "/" is also typed as HTML.
  if (path == "/") path = "/index.html";
  const EmbeddedAsset* entry = find(path);
  if (entry == nullptr) return std::nullopt;

  Asset asset{mime_for(path), std::string(entry->original_size, '\0')};
  // In and out: the buffer's capacity going in, the bytes written coming back. A stream that
  // unpacks to more than original_size fails by status, a shorter one by the count.
  std::size_t decoded = entry->original_size;
  const auto status = BrotliDecoderDecompress(entry->size, reinterpret_cast<const std::uint8_t*>(entry->data),
                                              &decoded, reinterpret_cast<std::uint8_t*>(asset.body.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry->original_size) {
    // Only a damaged executable gets here; serving a truncated file would be worse than none.
    platform::log("[assets] embedded file {} does not decompress", entry->path);
    return std::nullopt;
  }
  return asset;
}

}  // namespace velquist::shell
