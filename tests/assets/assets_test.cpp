/*
 * Compares what Assets answers with the folder behind the fixture table: the paths, the unpacked
 * bytes and the MIME types. The tests share one Assets over the linked table, while the cases for
 * empty and damaged data build small tables by hand. The last test turns to the front end embedded
 * in this build and skips itself when there is none. It follows the references in index.html back
 * into the table, so a page that names a file the table lacks fails there.
 */
#include "shell/assets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

extern "C" const velquist::shell::EmbeddedAssetTable velquist_test_assets;

namespace velquist::shell {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Binary mode and stream buffer iterators keep blanks, line ends and NULs as they are. A file
  // that cannot be opened reads as an empty string.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const Assets& fixture() {
  static const Assets assets(&velquist_test_assets);
  return assets;
}

TEST(AssetsTest, EveryFileOfTheFolderComesBackByteForByte) {
  const fs::path root = VELQUIST_ASSET_FIXTURE;
  std::vector<std::string> expected;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // The table's keys start with a slash and use forward slashes: fonts/mono.WOFF2 under the root
    // becomes /fonts/mono.WOFF2.
    if (entry.is_regular_file()) expected.push_back("/" + fs::relative(entry.path(), root).generic_string());
  }
  // Directory iteration has no fixed order. The list is compared element by element, so paths()
  // must come back sorted as well.
  std::ranges::sort(expected);

  const auto paths = fixture().paths();
  ASSERT_EQ(std::vector<std::string>(paths.begin(), paths.end()), expected);
  for (const auto& path : expected) {
    const auto asset = fixture().get(path);
    ASSERT_TRUE(asset) << path;
    // The leading slash has to go: joining a root with an absolute path would drop the root.
    EXPECT_EQ(asset->body, read_file(root / path.substr(1))) << path;
  }
  // Binary bytes (their compressed form holds quotes, backslashes and NULs), an empty file, a blank.
  EXPECT_EQ(fixture().get("/fonts/mono.WOFF2")->body.substr(0, 4), std::string("\0\xff\0\x01", 4));
  EXPECT_EQ(fixture().get("/empty.txt")->body, "");
  EXPECT_EQ(fixture().get("/odd dir/with space+plus.dat")->body, "odd name\n");
}

TEST(AssetsTest, RootAnswersIndexHtml) {
  const auto root = fixture().get("/");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->mime, "text/html; charset=utf-8");
  EXPECT_EQ(root->body, fixture().get("/index.html")->body);
  EXPECT_NE(root->body.find("<div id=\"app\">"), std::string::npos);
}

TEST(AssetsTest, UnknownPathsAnswerNothing) {
  // Near misses of real entries: no leading slash, a folder, a parent step, a trailing slash,
  // other letter case. Lookup is by the exact path, with "/" as the one alias tested here.
  for (const char* path : {"/nope.js", "index.html", "", "/assets", "/assets/", "/../index.html",
                           "/index.html/", "/assets/app-1a2b.js.map", "/INDEX.HTML"}) {
    EXPECT_FALSE(fixture().get(path)) << path;
  }
}

TEST(AssetsTest, MimeTypeFollowsTheExtension) {
  // Only the path's text counts, so these files need not exist. The extension is matched without
  // regard to case, and a dot in a folder name does not count: /dir.js/file has no extension.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/app-1a2b.js", "text/javascript; charset=utf-8"},
      {"/assets/style.css", "text/css; charset=utf-8"},
      {"/assets/logo.svg", "image/svg+xml"},
      {"/fonts/mono.WOFF2", "font/woff2"},
      {"/a/b.json", "application/json"},
      {"/icon.png", "image/png"},
      {"/LICENSE", "application/octet-stream"},
      {"/dir.js/file", "application/octet-stream"},
      {"/archive.tar.gz", "application/octet-stream"},
  };
  for (const auto& [path, mime] : cases) EXPECT_EQ(Assets::mime_for(path), mime) << path;
  EXPECT_EQ(fixture().get("/fonts/mono.WOFF2")->mime, "font/woff2");
}

TEST(AssetsTest, NoTableAndEmptyTableAreEmpty) {
  const EmbeddedAssetTable none{nullptr, 0};
  for (const Assets& assets : {Assets(nullptr), Assets(&none)}) {
    EXPECT_TRUE(assets.empty());
    EXPECT_FALSE(assets.get("/"));
    EXPECT_TRUE(assets.paths().empty());
  }
  EXPECT_FALSE(fixture().empty());
}

TEST(AssetsTest, DamagedDataIsNotServed) {
  // An entry that promises more bytes than its data holds, or data that is no Brotli stream at all:
  // a short or failed result must not be served.
  const auto good = fixture().get("/LICENSE");
  ASSERT_TRUE(good);
  const EmbeddedAsset* entry = nullptr;
  for (std::size_t i = 0; i < velquist_test_assets.count; ++i) {
    // The view compares the characters; comparing the raw pointers would not.
    if (std::string_view(velquist_test_assets.entries[i].path) == "/LICENSE")
      entry = &velquist_test_assets.entries[i];
  }
  ASSERT_NE(entry, nullptr);
  // Valid data with a size one too high: it unpacks without error but ends one byte short of the
  // promise.
  const EmbeddedAsset longer{"/x.txt", entry->data, entry->size, entry->original_size + 1};
  const EmbeddedAsset garbage{"/y.txt", "\xff\xff\xff\xff", 4, 10};
  const EmbeddedAsset entries[] = {longer, garbage};
  const EmbeddedAssetTable table{entries, 2};
  EXPECT_FALSE(Assets(&table).get("/x.txt"));
  EXPECT_FALSE(Assets(&table).get("/y.txt"));
}

TEST(AssetsTest, TheBuiltFrontEndIsCoherentWhenEmbedded) {
  const Assets& real = Assets::embedded();
  if (real.empty()) GTEST_SKIP() << "this build embeds no front end";
  const auto index = real.get("/");
  ASSERT_TRUE(index);
  EXPECT_NE(index->body.find("id=\"app\""), std::string::npos);
  // Every script and style sheet that index.html names is in the table, with its type.
  const std::regex ref(R"re((?:src|href)="(/assets/[^"]+)")re");
  int found = 0;
  for (std::sregex_iterator it(index->body.begin(), index->body.end(), ref), end; it != end; ++it, ++found) {
    const std::string path = (*it)[1];
    const auto asset = real.get(path);
    ASSERT_TRUE(asset) << path;
    EXPECT_FALSE(asset->body.empty()) << path;
    EXPECT_NE(asset->mime, "application/octet-stream") << path;
  }
  // Without this, a page in which the pattern matches nothing would pass the loop unchecked.
  EXPECT_GT(found, 0);
  // No remote resource: the page's policy allows only its own origin.
  EXPECT_EQ(index->body.find("http://"), std::string::npos);
  EXPECT_EQ(index->body.find("https://"), std::string::npos);
}

}  // namespace
}  // namespace velquist::shell
