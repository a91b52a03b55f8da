#pragma once
// A generated project for the listing and search tests: ignore files at several levels with
// negations, anchored, "**" and class patterns, a .ignore file, the repository's info/exclude
// and the global excludes file, hidden entries, links, binaries, a file just over 1 MB and
// files just inside and just beyond the depth limit. Every text file holds "needle" in some case.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/repo_builder.h"

namespace velquist::workspace::fixtures {

inline void put(const std::filesystem::path& file, const std::string& content) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

// `config_home` is $XDG_CONFIG_HOME: the global excludes file goes to its git/ignore.
inline void make_project_tree(const std::filesystem::path& root, const std::filesystem::path& config_home) {
  namespace fs = std::filesystem;
  velquist::testing::RepoBuilder repo(root);  // an empty repository: every file is untracked
  put(config_home / "git" / "ignore", "*.bak\n");
  put(root / ".git" / "info" / "exclude", "secret.txt\n");
  put(root / ".gitignore",
      "# comment\n*.log\n!keep.log\nbuild/\n/top-only.txt\nlogs/**/trace.txt\nfile[0-9].dat\ntrailing.txt   "
      "\n");
  put(root / "src" / ".gitignore", "generated/\n*.tmp\n!important.tmp\n");
  put(root / "src" / "deep" / ".gitignore", "!*.log\n");
  put(root / "docs" / ".ignore", "draft*\n");

  const std::vector<std::string> files = {"README.md",
                                          "B.txt",
                                          "a.txt",
                                          "with space.txt",
                                          "keep.log",
                                          "drop.log",
                                          "top-only.txt",
                                          "trailing.txt",
                                          "src/top-only.txt",
                                          "src/main.cpp",
                                          "src/x.tmp",
                                          "src/important.tmp",
                                          "src/generated/gen.cpp",
                                          "src/deep/kept.log",
                                          "src/build/obj.txt",
                                          "build/out.txt",
                                          "logs/trace.txt",
                                          "logs/a/b/trace.txt",
                                          "logs/other.txt",
                                          "file1.dat",
                                          "fileA.dat",
                                          "secret.txt",
                                          "src/secret.txt",
                                          "notes.bak",
                                          "docs/draft-1.md",
                                          "docs/final.md",
                                          "logo.PNG",
                                          "yarn.lock",
                                          "package-lock.json",
                                          "Makefile",
                                          ".env",
                                          ".hidden/inside.txt",
                                          "src/.cache/x.txt",
                                          "crlf.txt"};
  int n = 0;
  for (const auto& f : files)
    put(root / f, "line one\nthe Needle " + std::to_string(n++) + " here\nNEEDLE again\n");
  put(root / "crlf.txt", "first\r\nsecond NEEDLE\r\nthird\r\n");
  put(root / "data.bin", std::string("needle\0\xff\xfe binary", 17));
  put(root / "big.txt", std::string(1'000'001 - 7, 'x') + "needle\n");
  put(root / "exactly.txt", std::string(1'000'000 - 7, 'y') + "needle\n");
  fs::path deep = root;
  for (int level = 1; level <= 8; ++level) {
    deep /= "d" + std::to_string(level);
    put(deep / ("at-depth-" + std::to_string(level + 1) + ".txt"), "needle\n");
  }
  fs::create_symlink(root / "README.md", root / "link-to-file.md");
  fs::create_symlink(root / "src", root / "link-to-dir");
}

}  // namespace velquist::workspace::fixtures
