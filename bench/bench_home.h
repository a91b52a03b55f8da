#pragma once
// A private HOME with a local git identity, so a benchmark never reads the user's own git set-up.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace velquist::bench {

struct BenchHome {
  std::filesystem::path root;

  explicit BenchHome(const std::string& name) {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / ("velquist-" + name + "-bench-XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    root = tmpl;
    std::filesystem::create_directories(root / "home" / ".config");
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "home" / ".config").c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    std::ofstream(root / "home" / ".gitconfig") << "[user]\n\tname = Bench\n\temail = bench@example.com\n";
  }
  ~BenchHome() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  BenchHome(const BenchHome&) = delete;
  BenchHome& operator=(const BenchHome&) = delete;
};

}  // namespace velquist::bench
