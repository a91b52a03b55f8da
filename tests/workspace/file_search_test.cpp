// search_in_files against ripgrep on the generated tree, and its line, size and name rules.
#include "workspace/file_search.h"

#include <gtest/gtest.h>

#include <set>

#include "git/git_test_support.h"
#include "platform/process.h"
#include "workspace/project_tree.h"

namespace velquist::workspace {
namespace {

namespace fs = std::filesystem;
using fixtures::put;

class FileSearchTest : public testing::GitCommandTest {
 protected:
  Result<Json> search(const fs::path& root, const std::string& query, Json max = nullptr) {
    return dispatch("search_in_files", Json{{"path", root.string()}, {"query", query}, {"maxResults", max}});
  }
  // Turns the reply into typed hits. A failed search is recorded as a test failure and yields an
  // empty list, so the caller continues.
  std::vector<SearchHit> hits(const fs::path& root, const std::string& query, Json max = nullptr) {
    auto r = search(root, query, max);
    EXPECT_TRUE(r) << r.error().message;
    std::vector<SearchHit> out;
    for (const auto& h : r.value_or(Json::array())) out.push_back({h["file"], h["line"], h["text"]});
    return out;
  }
};

// Uses ripgrep as the reference for which lines match. Both results go into sets of file and line
// because the two tools may visit files in different orders. The query's odd casing on one side
// also checks that case is ignored.
TEST_F(FileSearchTest, HitsEqualRipgrepsWithTheSameLimits) {
  const auto root = dir_.path() / "project";
  fixtures::make_project_tree(root, home_.config_home());
  std::set<std::pair<std::string, std::uint32_t>> ours;
  for (const auto& h : hits(root, "NeEdLe", 100000)) ours.insert({h.file, h.line});

  platform::ProcessSpec rg;
  rg.program = "rg";
  // These options mirror the search's own limits: literal text, any case, depth 8 and at most
  // 1,000,000 bytes. --no-config keeps a user's settings from changing the reference, and the
  // output options give plain file:line:text lines.
  rg.args = {"--no-config", "-i",    "-F",          "-n", "--no-heading",   "--with-filename",
             "--color",     "never", "--max-depth", "8",  "--max-filesize", "1000000"};
  for (const char* ext : {"gz",  "br",  "so",  "png", "jpg",  "gif",  "ico",  "svg",  "ttf",   "eot",  "zip",
                          "tar", "exe", "dll", "pdf", "jpeg", "webp", "woff", "lock", "woff2", "dylib"}) {
    // A glob starting with "!" excludes, and --iglob ignores case, so "!*.png" also drops
    // logo.PNG.
    rg.args.push_back("--iglob");
    rg.args.push_back(std::string("!*.") + ext);
  }
  rg.args.push_back("needle");
  // Running inside the root makes ripgrep print paths relative to it, the same form as the hits'
  // file names.
  rg.cwd = root;
  auto done = platform::run_process(rg);
  ASSERT_TRUE(done) << done.error().message;
  std::set<std::pair<std::string, std::uint32_t>> theirs;
  std::string_view out = done->out;
  while (!out.empty()) {
    const auto end = out.find('\n');
    const auto line = out.substr(0, end);
    out = end == std::string_view::npos ? std::string_view() : out.substr(end + 1);
    const auto first = line.find(':');
    const auto second = line.find(':', first + 1);
    theirs.insert(
        {std::string(line.substr(0, first)), std::stoul(std::string(line.substr(first + 1, second)))});
  }
  EXPECT_EQ(ours, theirs);
  EXPECT_TRUE(ours.contains({"exactly.txt", 1})) << "1,000,000 bytes are searched";
  EXPECT_FALSE(ours.contains({"big.txt", 1})) << "1,000,001 bytes are not";
  EXPECT_TRUE(ours.contains({"package-lock.json", 2}));
  EXPECT_TRUE(ours.contains({"Makefile", 2}));
  for (const char* skipped : {"logo.PNG", "yarn.lock", "data.bin"})
    EXPECT_EQ(std::count_if(ours.begin(), ours.end(), [&](auto& h) { return h.first == skipped; }), 0)
        << skipped;
}

TEST_F(FileSearchTest, LinesAreMatchedWithoutCaseAndCutOnACharacterBoundary) {
  const auto root = dir_.path() / "p";
  put(root / "a.txt", "fixme: x\r\nnothing\r\nFixMe later\r\n");
  put(root / "u.txt", "ÄRGER im Büro\nΣΟΦΟΣ\n");
  // Text is cut at 300 bytes and "..." is added: 297 letters leave room for "KEY" only. In the
  // second line "é" takes bytes 300 and 301, so the cut moves back to 299 instead of splitting it.
  // The third line has exactly 300 bytes and stays whole.
  const std::string long_ascii = std::string(297, 'a') + "KEYword";  // 304 bytes
  const std::string at_boundary = std::string(299, 'b') + "é key";   // byte 300 inside "é"
  const std::string exactly = std::string(297, 'c') + "key";         // 300 bytes
  put(root / "long.txt", long_ascii + "\n" + at_boundary + "\n" + exactly + "\n");

  // The line ending's carriage return is not part of the text, and the line between the hits still
  // counts.
  const std::vector<SearchHit> fixme = {{"a.txt", 1, "fixme: x"}, {"a.txt", 3, "FixMe later"}};
  EXPECT_EQ(hits(root, "FIXME"), fixme);
  EXPECT_EQ(hits(root, "ärger"), (std::vector<SearchHit>{{"u.txt", 1, "ÄRGER im Büro"}}));
  // Greek sigma has two lower-case forms. The query ends in the final one, yet both must match the
  // capital.
  EXPECT_EQ(hits(root, "σοφος"), (std::vector<SearchHit>{{"u.txt", 2, "ΣΟΦΟΣ"}}));
  // The second line's "key" lies beyond the cut and is still found, so matching runs on the full
  // line before it is shortened.
  EXPECT_EQ(hits(root, "key"), (std::vector<SearchHit>{{"long.txt", 1, std::string(297, 'a') + "KEY..."},
                                                       {"long.txt", 2, std::string(299, 'b') + "..."},
                                                       {"long.txt", 3, exactly}}));
  // Matching is done line by line, so a query holding a line break finds nothing even though the
  // text occurs in the file.
  EXPECT_TRUE(hits(root, "fixme\nnothing").empty());
}

TEST_F(FileSearchTest, TheMaximumStopsTheSearchInWalkOrder) {
  const auto root = dir_.path() / "many";
  for (int f = 0; f < 40; ++f) {
    std::string text;
    for (int l = 0; l < 10; ++l) text += "line " + std::to_string(l) + "\n";
    put(root / ("f" + std::to_string(f) + ".txt"), text);
  }
  // The full list of 40 * 10 lines is the reference order for the limited search below.
  const auto all = hits(root, "", 100000);
  ASSERT_EQ(all.size(), 400u) << "an empty query matches every line";
  EXPECT_EQ(hits(root, "").size(), 200u) << "null means 200";
  // Every line contains "line", so this query has the same hits as the empty one. With ten per
  // file, 25 ends in the middle of the third file, which shows that the limit is not applied per
  // file.
  const auto first = hits(root, "line", 25);
  ASSERT_EQ(first.size(), 25u);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), all.begin())) << "the first hits of the walk, in order";
  for (std::size_t i = 1; i < all.size(); ++i) {
    if (all[i].file == all[i - 1].file) EXPECT_EQ(all[i].line, all[i - 1].line + 1);
  }
  // Zero means no hits; it is not taken as the default or as unlimited.
  EXPECT_TRUE(hits(root, "line", 0).empty());

  auto r = search(dir_.path() / "missing", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Path does not exist: " + (dir_.path() / "missing").string());
}

// Only the part after the last dot counts, so a.tar.gz is skipped for "gz" and a.png.txt is kept.
// A name whose only dot comes first, such as .png, has no extension, nor has a name without a dot.
TEST(SkippedExtensions, CompareTheLowerCasedLastExtension) {
  for (const char* name : {"logo.PNG", "yarn.lock", "font.woff2", "a.tar.gz", "lib.SO"})
    EXPECT_TRUE(is_skipped_extension(name)) << name;
  for (const char* name : {"package-lock.json", "Makefile", ".png", "png", "a.png.txt", "x.tgz"})
    EXPECT_FALSE(is_skipped_extension(name)) << name;
}

}  // namespace
}  // namespace velquist::workspace
