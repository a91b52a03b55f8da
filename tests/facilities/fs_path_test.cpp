/*
 * Checks which files the file facility will touch and how the path facility computes paths. The
 * fixture fills a temporary home with files inside the app folders, one file outside them, and
 * symlinks leading both ways. The tests then send operations through call_facility and compare the
 * JSON answers or the exact error text. The path tests mostly run a table of pure string cases,
 * with no files behind them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "call_helpers.h"
#include "platform/paths.h"
#include "shell/facilities/fs.h"
#include "shell/facilities/path.h"
#include "support/temp_home.h"

namespace velquist::shell {
namespace {

namespace fs = std::filesystem;
using velquist::testing::call_facility;

// Creates missing parent folders first, since opening a stream does not. The temporary stream
// closes at the end of its statement, so the text is on disk before the next step reads or links
// it.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class FsScopeTest : public velquist::testing::TempHomeTest {
 protected:
  // The base class is built first, so temp_home_ is ready before the app folders are asked for and
  // filled.
  FsScopeTest() {
    data_ = platform::app_data_dir();
    write(data_ / "notes.txt", "one\r\ntwo\nthree");
    // The explicit length 3 matters: the first byte is NUL, and a plain C string would end there
    // and give an empty file.
    write(data_ / "sub" / "bin.dat", std::string("\x00\xff\x10", 3));
    write(temp_home_.root() / "outside" / "secret.txt", "top secret");
    fs::create_directories(platform::app_config_dir());
    // Both links sit inside the data folder but lead outside it, one straight to a file and one
    // through a folder, so a check on the spelled path alone would let them pass.
    fs::create_symlink(temp_home_.root() / "outside" / "secret.txt", data_ / "link-out.txt");
    fs::create_symlink(temp_home_.root() / "outside", data_ / "folder-out");
    // A link that stays inside is fine.
    fs::create_symlink(data_ / "notes.txt", data_ / "link-in.txt");
  }
  Result<Json> call(std::string_view op, const fs::path& path) {
    return call_facility(facility_, op, Json{{"path", path.string()}});
  }
  fs::path data_;
  FsFacility facility_;
};

TEST_F(FsScopeTest, ReadsInsideTheAppFolders) {
  auto text = call("read_text_file", data_ / "notes.txt");
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text, "one\r\ntwo\nthree");
  // Splitting drops the carriage return of "one\r\n" and keeps "three", which has no line ending.
  // The whole-text read above keeps both endings as they are.
  EXPECT_EQ(*call("read_text_file_lines", data_ / "notes.txt"), Json::array({"one", "two", "three"}));
  // Binary content comes back as an array of unsigned byte values, so \xff is 255 and not -1.
  EXPECT_EQ(*call("read_file", data_ / "sub" / "bin.dat"), Json::array({0, 255, 16}));
  EXPECT_EQ(*call("read_text_file", data_ / "link-in.txt"), "one\r\ntwo\nthree");
  // A missing file within the allowed folders is a normal false answer, not an error.
  EXPECT_EQ(*call("exists", data_ / "nope"), false);
  EXPECT_EQ(*call("exists", platform::app_config_dir()), true);
  auto entries = call("read_dir", data_);
  ASSERT_TRUE(entries) << entries.error().message;
  // File systems list entries in no fixed order, so this index holds only if the answer is sorted.
  // Of the names made by the fixture, "folder-out" comes first alphabetically.
  EXPECT_EQ((*entries)[0]["name"], "folder-out");
  // A relative path is accepted once baseDir names the folder it starts from; without one it is
  // refused, as the next test shows.
  auto relative = call_facility(facility_, "read_text_file",
                                Json{{"path", "notes.txt"}, {"options", {{"baseDir", "appData"}}}});
  ASSERT_TRUE(relative) << relative.error().message;
}

TEST_F(FsScopeTest, RefusesEveryWayOut) {
  const fs::path outside = temp_home_.root() / "outside" / "secret.txt";
  const std::string paths[] = {
      outside.string(),
      (data_ / ".." / ".." / "outside" / "secret.txt").string(),
      (data_ / "link-out.txt").string(),
      (data_ / "folder-out" / "secret.txt").string(),
      (data_.string() + "-sibling/x"),  // a prefix of the folder's name is not the folder
      "/etc/passwd",
      "notes.txt",  // relative without a base folder
  };
  for (const auto& path : paths) {
    // "exists" is in the list because even a true or false answer would tell the page something
    // about files outside its folders.
    for (auto op : {"read_text_file", "read_file", "exists", "read_dir", "read_text_file_lines"}) {
      auto result = call_facility(facility_, op, Json{{"path", path}});
      ASSERT_FALSE(result) << op << " " << path;
      // The message repeats the path as the caller gave it, not the place a link or ".." resolves
      // to.
      EXPECT_EQ(result.error().message, "forbidden path: " + path);
    }
  }
}

TEST_F(FsScopeTest, RefusesFilesOverTheSizeLimit) {
  const auto big = data_ / "big.bin";
  // The comma expression creates the empty file before resize_file stretches it, because resizing
  // needs an existing file. The size is 16777216 + 1 bytes, the smallest one that must be refused.
  std::filesystem::resize_file((write(big, ""), big), (16u << 20) + 1);
  for (auto op : {"read_file", "read_text_file", "read_text_file_lines"}) {
    auto result = call(op, big);
    ASSERT_FALSE(result) << op;
    EXPECT_EQ(result.error().message, "failed to read " + big.string() + ": the file is larger than 16 MiB");
  }
  // Exactly 16777216 bytes is still allowed, so the limit is inclusive.
  std::filesystem::resize_file(big, 16u << 20);
  auto at_limit = call("read_text_file", big);
  ASSERT_TRUE(at_limit) << at_limit.error().message;
  EXPECT_EQ(at_limit->get_ref<const std::string&>().size(), 16u << 20);
}

TEST(PathOps, PosixRules) {
  struct Case {
    std::string op;
    Json args;
    Json expected;
  };
  // Join glues the parts with slashes and then normalizes: "/a", "b/", "../c", "d" become
  // "/a/b/../c/d", and ".." cancels "b" to give "/a/c/d". In "../x/../../y/" the first ".." has
  // nothing to cancel and stays, "x" is cancelled, the next ".." stays too, and the trailing slash
  // is kept. At the root, extra ".." parts vanish. A leading dot alone, as in ".bashrc", starts no
  // extension.
  const Case cases[] = {
      {"join", {{"paths", {"/a", "b/", "../c", "d"}}}, "/a/c/d"},
      {"join", {{"paths", {"a", "", "b"}}}, "a/b"},
      {"join", {{"paths", Json::array()}}, "."},
      {"normalize", {{"path", "/a//b/./c/.."}}, "/a/b"},
      {"normalize", {{"path", "../x/../../y/"}}, "../../y/"},
      {"normalize", {{"path", "/../.."}}, "/"},
      {"normalize", {{"path", ""}}, "."},
      {"basename", {{"path", "/a/b.txt/"}}, "b.txt"},
      {"basename", {{"path", "/a/b.txt"}, {"ext", ".txt"}}, "b"},
      {"basename", {{"path", "/"}}, ""},
      {"dirname", {{"path", "/a/b/"}}, "/a"},
      {"dirname", {{"path", "/a"}}, "/"},
      {"dirname", {{"path", "a"}}, "."},
      {"extname", {{"path", "archive.tar.gz"}}, ".gz"},
      {"extname", {{"path", ".bashrc"}}, ""},
      {"extname", {{"path", "name."}}, "."},
      {"extname", {{"path", "/dir.d/file"}}, ""},
      {"is_absolute", {{"path", "/x"}}, true},
      {"is_absolute", {{"path", "x/y"}}, false},
  };
  PathFacility facility;
  for (const auto& c : cases) {
    auto result = call_facility(facility, c.op, c.args);
    ASSERT_TRUE(result) << c.op << " " << c.args.dump() << ": " << result.error().message;
    EXPECT_EQ(*result, c.expected) << c.op << " " << c.args.dump();
  }
}

TEST(PathOps, BaseFolders) {
  velquist::testing::TempHome home;
  PathFacility facility;
  EXPECT_EQ(*call_facility(facility, "resolve_directory", {{"directory", "home"}}), home.home().string());
  EXPECT_EQ(*call_facility(facility, "resolve_directory", {{"directory", "appData"}}),
            (home.data_home() / "com.velquist.app").string());
  // The folder may be given as a number as well as a name; 13 answers the app's folder under the
  // config home.
  EXPECT_EQ(*call_facility(facility, "resolve_directory", {{"directory", 13}}),
            (home.config_home() / "com.velquist.app").string());
  EXPECT_FALSE(call_facility(facility, "resolve_directory", {{"directory", "nowhere"}}));
}

}  // namespace
}  // namespace velquist::shell
