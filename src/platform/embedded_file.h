#pragma once
// A text file compiled into the program (tools/embed_assets --text writes tables of these): its
// name in the source folder and its bytes exactly as they are there.
#include <span>
#include <string_view>

namespace velquist::platform {

struct EmbeddedFile {
  std::string_view name;
  std::string_view bytes;
};

// The file of that name in a table, or nullptr. Usable at compile time.
constexpr const EmbeddedFile* find_embedded(std::span<const EmbeddedFile> files, std::string_view name) {
  for (const auto& file : files) {
    if (file.name == name) return &file;
  }
  return nullptr;
}

}  // namespace velquist::platform
