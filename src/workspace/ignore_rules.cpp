/*
 * Parses ignore patterns in gitignore form and decides what they say about a path. parse turns
 * each usable line into a Pattern, choosing a plain comparison or a suffix test where that is
 * enough and leaving the rest to wildmatch. match tries the patterns from last to first, and the
 * first hit decides. In wildmatch no wildcard but "**" crosses a slash.
 */
#include "workspace/ignore_rules.h"

namespace velquist::workspace {

namespace {

// One "[...]" class at p (just after "["); answers whether c matches and moves p past "]".
// A class without its "]" is taken literally, as git does.
std::optional<bool> match_class(std::string_view pattern, std::size_t& p, unsigned char c) {
  // Scans with a copy, so p stays where it was when the class turns out to have no end.
  std::size_t i = p;
  bool negate = false;
  if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) {
    negate = true;
    ++i;
  }
  bool matched = false;
  bool first = true;
  // A "]" in first place is a member: "[]a]" matches "]" or "a".
  while (i < pattern.size() && (first || pattern[i] != ']')) {
    first = false;
    unsigned char lo = static_cast<unsigned char>(pattern[i]);
    if (lo == '\\' && i + 1 < pattern.size()) lo = static_cast<unsigned char>(pattern[++i]);
    unsigned char hi = lo;
    // A "-" just before the "]" is a plain member: "[a-c]" matches b, while "[a-]" matches a or
    // "-".
    if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
      hi = static_cast<unsigned char>(pattern[i + 2]);
      if (hi == '\\' && i + 3 < pattern.size()) hi = static_cast<unsigned char>(pattern[++i + 2]);
      i += 2;
    }
    if (c >= lo && c <= hi) matched = true;
    ++i;
  }
  if (i >= pattern.size()) return std::nullopt;
  p = i + 1;
  return matched != negate;
}

// The pattern from p on must use up the text from t on exactly. Stars recurse to try each possible
// length; everything else advances in the loop.
bool match_from(std::string_view pat, std::size_t p, std::string_view text, std::size_t t) {
  while (p < pat.size()) {
    const char pc = pat[p];
    if (pc == '*') {
      const std::size_t stars = p;
      while (p < pat.size() && pat[p] == '*') ++p;
      // Two stars count as double only as a whole path component; in "a**b" they act like one
      // star.
      const bool double_star =
          p - stars >= 2 && (stars == 0 || pat[stars - 1] == '/') && (p == pat.size() || pat[p] == '/');
      if (double_star) {
        if (p == pat.size()) return true;  // "x/**": everything below
        // "**/" may stand for no folder at all, or for any run of folders.
        if (match_from(pat, p + 1, text, t)) return true;
        for (std::size_t i = t; i < text.size(); ++i) {
          if (text[i] == '/' && match_from(pat, p + 1, text, i + 1)) return true;
        }
        return false;
      }
      if (p == pat.size()) return text.find('/', t) == std::string_view::npos;
      for (std::size_t i = t; i <= text.size(); ++i) {
        if (match_from(pat, p, text, i)) return true;
        if (i < text.size() && text[i] == '/') return false;
      }
      return false;
    }
    // Stars were handled above, and whatever else is left in the pattern needs a character.
    if (t >= text.size()) return false;
    const unsigned char tc = static_cast<unsigned char>(text[t]);
    if (pc == '?') {
      if (tc == '/') return false;
      ++p;
      ++t;
      continue;
    }
    if (pc == '[') {
      std::size_t q = p + 1;
      if (auto hit = match_class(pat, q, tc)) {
        if (!*hit || tc == '/') return false;
        p = q;
        ++t;
        continue;
      }
    }
    // An unclosed "[" also lands here and is compared as itself.
    char literal = pc;
    if (pc == '\\' && p + 1 < pat.size()) literal = pat[++p];
    if (literal != text[t]) return false;
    ++p;
    ++t;
  }
  return t == text.size();
}

// A backslash counts too, because only the matcher removes it: "\#a" must go there to match "#a".
bool has_wildcards(std::string_view text) {
  return text.find_first_of("*?[\\") != std::string_view::npos;
}

}  // namespace

bool wildmatch(std::string_view pattern, std::string_view text) {
  return match_from(pattern, 0, text, 0);
}

IgnoreRules IgnoreRules::parse(std::string_view text) {
  IgnoreRules rules;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    // Trailing spaces go unless escaped with a backslash.
    while (line.ends_with(' ') && !(line.size() >= 2 && line[line.size() - 2] == '\\')) line.remove_suffix(1);
    Pattern pattern;
    if (line.front() == '!') {
      pattern.negated = true;
      line.remove_prefix(1);
    }
    // Removed before the anchoring test, so "build/" matches a folder at any depth, while
    // "/build/" and "a/build/" are anchored.
    if (line.ends_with('/')) {
      pattern.dir_only = true;
      line.remove_suffix(1);
    }
    if (line.empty()) continue;
    if (line.find('/') != std::string_view::npos) {
      pattern.anchored = true;
      if (line.front() == '/') line.remove_prefix(1);
      if (line.empty()) continue;
    }
    if (!has_wildcards(line)) {
      pattern.kind = Kind::Literal;
      pattern.text = std::string(line);
    } else if (line.front() == '*' && line.size() > 1 && !has_wildcards(line.substr(1)) &&
               !pattern.anchored) {
      // "*.log" is kept as ".log". Anchored patterns stay out, because they are matched against
      // the whole path and a suffix test would let the star cross slashes.
      pattern.kind = Kind::Suffix;
      pattern.text = std::string(line.substr(1));
    } else {
      pattern.text = std::string(line);
    }
    rules.patterns_.push_back(std::move(pattern));
  }
  return rules;
}

IgnoreMatch IgnoreRules::match(std::string_view rel, std::string_view name, bool is_dir) const {
  // Later lines override earlier ones: with "*.log" followed by "!keep.log", keep.log is answered
  // with Include.
  for (auto it = patterns_.rbegin(); it != patterns_.rend(); ++it) {
    const Pattern& p = *it;
    if (p.dir_only && !is_dir) continue;
    const std::string_view subject = p.anchored ? rel : name;
    bool hit = false;
    switch (p.kind) {
      case Kind::Literal:
        hit = subject == p.text;
        break;
      case Kind::Suffix:
        hit = subject.ends_with(p.text);
        break;
      case Kind::Glob:
        hit = wildmatch(p.text, subject);
        break;
    }
    if (hit) return p.negated ? IgnoreMatch::Include : IgnoreMatch::Ignore;
  }
  return IgnoreMatch::None;
}

}  // namespace velquist::workspace
