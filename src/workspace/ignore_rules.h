#pragma once
// Git's ignore patterns: one file's rules (.gitignore, .ignore, info/exclude, the global
// excludes file), matched against paths relative to the folder the file applies to.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velquist::workspace {

// Git's wildcard match with pathname semantics: "*" and "?" never match "/", "**" as a whole
// component matches any number of folders, "[...]" classes, "\" escapes.
bool wildmatch(std::string_view pattern, std::string_view text);

enum class IgnoreMatch : std::uint8_t { None, Ignore, Include };

class IgnoreRules {
 public:
  // Parses the text of one ignore file.
  static IgnoreRules parse(std::string_view text);

  bool empty() const { return patterns_.empty(); }
  // `rel` is the path relative to the rules' folder ("a/b.txt"), `name` its last component.
  // The last pattern that matches decides.
  IgnoreMatch match(std::string_view rel, std::string_view name, bool is_dir) const;

 private:
  enum class Kind : std::uint8_t { Literal, Suffix, Glob };
  struct Pattern {
    std::string text;  // the glob; for Suffix the literal tail after "*"
    Kind kind = Kind::Glob;
    bool negated = false;
    bool dir_only = false;
    bool anchored = false;  // matched against the whole relative path, not the name
  };
  std::vector<Pattern> patterns_;
};

}  // namespace velquist::workspace
