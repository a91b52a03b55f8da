// list_project_files against git and fd on a generated tree; read_text_file and write_text_file.
#include "workspace/project_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <thread>

#include "git/git_test_support.h"
#include "platform/process.h"
#include "workspace/project_tree.h"

namespace velquist::workspace {
namespace {

namespace fs = std::filesystem;
using testing::RepoBuilder;

// Compares the project listing with what fdfind and git report for the same folders, then
// exercises reading and writing of text files. Most calls go through the fixture's dispatch
// helpers, so the command's JSON arguments and results are covered too. On the other side
// run_lines starts the external program and returns its output split and sorted, ready to be
// compared as a whole. Trees and files are built below dir_, with a RepoBuilder where git's rules
// matter.
std::vector<std::string> run_lines(const fs::path& cwd, std::vector<std::string> argv,
                                   char separator = '\n') {
  platform::ProcessSpec launch;
  launch.program = argv.front();
  launch.args.assign(argv.begin() + 1, argv.end());
  launch.cwd = cwd;
  auto done = platform::run_process(launch);
  // An ASSERT would not compile in a function that returns a value, so a failed start is recorded
  // here and the code goes on with empty output.
  EXPECT_TRUE(done && done->success()) << argv.front() << ": " << (done ? done->err : done.error().message);
  std::vector<std::string> lines;
  std::string current;
  for (char c : done ? done->out : std::string()) {
    if (c == separator) {
      lines.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  // Keeps a last line that has no separator behind it. Output ending in a separator leaves current
  // empty, so `a\nb\n` gives two lines and no blank third.
  if (!current.empty()) lines.push_back(current);
  // Byte order, which is also the order the listing is held to, since its result is compared
  // without being sorted.
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Repeats the walk's pruning for git's output, which has neither limit. Eight slashes mean nine
// levels: d1 to d8 with at-depth-9.txt is dropped, while d1 to d7 with at-depth-8.txt has seven
// slashes and stays.
bool hidden_or_too_deep(const std::string& path) {
  if (path.starts_with('.') || path.find("/.") != std::string::npos) return true;
  return std::count(path.begin(), path.end(), '/') >= 8;
}

class ProjectFilesTest : public testing::GitCommandTest {
 protected:
  Json list(const fs::path& path) { return dispatch_ok("list_project_files", Json{{"path", path.string()}}); }
  // Keeps the order in which the command returned the paths, so a comparison with a sorted list
  // also checks the listing's own order.
  std::vector<std::string> listed(const fs::path& path) { return list(path).get<std::vector<std::string>>(); }
};

TEST_F(ProjectFilesTest, ListingMatchesGitAndFdOnAGeneratedTree) {
  const auto root = dir_.path() / "project";
  fixtures::make_project_tree(root, home_.config_home());
  const auto ours = listed(root);

  EXPECT_EQ(ours, run_lines(root, {"fdfind", "-t", "f", "-d", "8", "--color", "never"}));

  // git knows nothing of .ignore files, links are no files here, and hidden or deeper entries
  // are pruned by the walk.
  std::vector<std::string> expected;
  // With -z git prints names raw and ends them with NUL; without it, unusual names would arrive
  // quoted and match nothing.
  for (auto& path : run_lines(root, {"git", "ls-files", "-z", "-co", "--exclude-standard"}, '\0')) {
    if (hidden_or_too_deep(path) || path.starts_with("docs/draft") || fs::is_symlink(root / path)) continue;
    expected.push_back(path);
  }
  EXPECT_EQ(ours, expected);

  // The cases that decide, spelled out.
  const std::set<std::string> got(ours.begin(), ours.end());
  // Most of these are near misses of a rule. `/top-only.txt` is tied to the root and spares
  // src/top-only.txt, the `!*.log` in src/deep overrules the root's `*.log`, and fileA.dat falls
  // outside `file[0-9].dat`.
  for (const char* in :
       {"B.txt", "keep.log", "src/top-only.txt", "src/important.tmp", "src/deep/kept.log", "logs/other.txt",
        "fileA.dat", "docs/final.md", "d1/d2/d3/d4/d5/d6/d7/at-depth-8.txt"})
    EXPECT_TRUE(got.contains(in)) << in;
  // trailing.txt is ignored although its pattern is followed by blanks, and logs/trace.txt shows
  // that `**` may stand for no folder at all. `build/` has no leading slash, so it also covers
  // src/build.
  for (const char* out :
       {"drop.log", "top-only.txt", "trailing.txt", "src/x.tmp", "src/generated/gen.cpp", "build/out.txt",
        "src/build/obj.txt", "logs/trace.txt", "logs/a/b/trace.txt", "file1.dat", "secret.txt",
        "src/secret.txt", "notes.bak", "docs/draft-1.md", ".env", ".hidden/inside.txt", "link-to-file.md",
        "link-to-dir/main.cpp", "d1/d2/d3/d4/d5/d6/d7/d8/at-depth-9.txt"})
    EXPECT_FALSE(got.contains(out)) << out;
  // Uppercase letters come before lowercase ones in byte order; a listing sorted without regard to
  // case would put a.txt first.
  EXPECT_LT(std::find(ours.begin(), ours.end(), "B.txt"), std::find(ours.begin(), ours.end(), "a.txt"));
}

TEST_F(ProjectFilesTest, GitRulesApplyOnlyInsideARepositoryButFromEveryLevelAbove) {
  const auto plain = dir_.path() / "plain";
  fixtures::put(plain / ".gitignore", "ignored.txt\n");
  fixtures::put(plain / ".ignore", "also.txt\n");
  fixtures::put(plain / "ignored.txt", "x");
  fixtures::put(plain / "also.txt", "x");
  // Without a repository .gitignore has no say, so ignored.txt is listed, while .ignore still
  // removes also.txt. The two rule files are hidden and do not appear.
  EXPECT_EQ(listed(plain), std::vector<std::string>{"ignored.txt"});

  // Listing a subfolder of a repository: the root's .gitignore still counts, relative to the root.
  RepoBuilder repo(dir_.path() / "repo");
  // The first pattern is written from the repository's root. Matched against inner/skip.txt, the
  // path as seen from sub, it would never apply.
  fixtures::put(repo.path() / ".gitignore", "/sub/inner/skip.txt\n*.o\n");
  fixtures::put(repo.path() / "sub" / "inner" / "skip.txt", "x");
  fixtures::put(repo.path() / "sub" / "inner" / "keep.txt", "x");
  fixtures::put(repo.path() / "sub" / "inner" / "obj.o", "x");
  EXPECT_EQ(listed(repo.path() / "sub"), std::vector<std::string>{"inner/keep.txt"});
}

TEST_F(ProjectFilesTest, LinkedWorktreesUseTheMainRepositorysExcludeFile) {
  RepoBuilder project(dir_.path() / "project");
  project.commit_file("tracked.txt", "t\n", "first");
  // A linked worktree shares this file with the main repository and has no info/exclude in its own
  // folder, so the listing has to find the way back to it.
  fixtures::put(project.path() / ".git" / "info" / "exclude", "local-only.txt\n");
  const auto worktree = project.add_worktree(dir_.path() / "wt", "velquist/wt");
  fixtures::put(worktree.path() / "local-only.txt", "x");
  fixtures::put(worktree.path() / "fresh.txt", "x");
  const auto expected = run_lines(worktree.path(), {"git", "ls-files", "-co", "--exclude-standard"});
  // Pins git's own answer first, so the comparison below cannot pass with two lists that are wrong
  // in the same way.
  EXPECT_EQ(expected, (std::vector<std::string>{"fresh.txt", "tracked.txt"}));
  EXPECT_EQ(listed(worktree.path()), expected);
}

// What git tracks is listed wherever it lies: past the walk's depth or under a dot-folder;
// untracked hidden files, deleted and linked ones are not.
TEST_F(ProjectFilesTest, EveryTrackedFileIsListed) {
  RepoBuilder repo(dir_.path() / "repo");
  // Eight slashes put this file on level nine, one past the depth of 8 that the walk is held to.
  const std::string deep = "packages/vite/src/node/__tests__/fixtures/config/entry/vite.config.ts";
  for (const auto& path : {deep, std::string(".github/workflows/ci.yml"), std::string("build/kept.txt"),
                           std::string("gone.txt"), std::string("src/a.ts")})
    fixtures::put(repo.path() / path, "export default {}\n");
  fixtures::put(repo.path() / ".gitignore", "build/\n");
  repo.git({"add", "-f", "."});
  repo.git({"commit", "-q", "-m", "first"});
  // The file leaves the disk but stays in the index, so a listing taken from the index alone would
  // still name it.
  fs::remove(repo.path() / "gone.txt");
  fs::create_symlink("src/a.ts", repo.path() / "link.ts");
  repo.git({"add", "link.ts"});
  repo.git({"commit", "-q", "-m", "link"});
  fixtures::put(repo.path() / ".env", "SECRET=1\n");
  fixtures::put(repo.path() / "build" / "untracked.txt", "x");

  const auto ours = listed(repo.path());
  EXPECT_EQ(ours, (std::vector<std::string>{".github/workflows/ci.yml", ".gitignore", deep, "src/a.ts"}));
  // A subfolder lists its own tracked files, relative to it.
  EXPECT_EQ(listed(repo.path() / "packages" / "vite"),
            std::vector<std::string>{"src/node/__tests__/fixtures/config/entry/vite.config.ts"});
  // The search reaches them too, with their whole path.
  auto hits =
      dispatch_ok("search_in_files",
                  Json{{"path", repo.path().string()}, {"query", "export default"}, {"maxResults", 100}});
  // A set, because one file can yield several hits and only its presence matters.
  std::set<std::string> found;
  for (const auto& hit : hits) found.insert(hit["file"].get<std::string>());
  EXPECT_TRUE(found.contains(deep));
  EXPECT_TRUE(found.contains(".github/workflows/ci.yml"));
}

TEST_F(ProjectFilesTest, MissingFolderIsAnError) {
  auto r = dispatch("list_project_files", Json{{"path", "/no/such/folder"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Project path does not exist: /no/such/folder");
  const auto empty = dir_.path() / "empty";
  fs::create_directories(empty);
  // An existing folder with nothing in it gives an empty array, not an error, which tells it apart
  // from a missing one.
  EXPECT_EQ(list(empty), Json::array());
}

TEST_F(ProjectFilesTest, ReadsRefuseWhatIsNotAUtf8RegularFile) {
  const auto folder = dir_.path();
  fixtures::put(folder / "ok.txt", "héllo\n");
  // The bytes FF and FE cannot occur in UTF-8 at all.
  fixtures::put(folder / "bad.txt", "\xff\xfe");
  // Opening a pipe for reading normally blocks until a writer appears, and none ever does here, so
  // a reader that does not guard against this would hang the test.
  ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(dispatch_ok("read_text_file", Json{{"path", (folder / "ok.txt").string()}}), "héllo\n");
  for (const char* name : {"bad.txt", "pipe", "missing.txt", "."}) {
    const auto path = (folder / name).string();
    auto r = dispatch("read_text_file", Json{{"path", path}});
    ASSERT_FALSE(r) << name;
    // Only the part up to the colon is fixed; the reason after it differs from case to case.
    EXPECT_TRUE(r.error().message.starts_with("Failed to read " + path + ": ")) << r.error().message;
  }
}

// The read is sized from fstat with room for the read that finds the end; a file past that room, or
// one whose size fstat does not know (procfs), must still come back whole.
TEST_F(ProjectFilesTest, ReadsComeBackWholeWhateverTheirSize) {
  const auto folder = dir_.path();
  // The sizes lie on both sides of 65536, followed by 3 MiB, which is far beyond it.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65536},
                                 std::size_t{65537}, std::size_t{3} << 20}) {
    std::string text(size, 'x');
    // Dividing 65536 by 61 leaves 22, so a block of that size which was lost, repeated or
    // misplaced would shift the newlines and show up in the comparison.
    for (std::size_t i = 0; i < size; i += 61) text[i] = '\n';
    fixtures::put(folder / "f.txt", text);
    auto read = read_text_file((folder / "f.txt").string());
    ASSERT_TRUE(read) << size << ": " << read.error().message;
    EXPECT_EQ(*read, text) << size;
  }
  auto status = read_text_file("/proc/self/status");
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_NE(status->find("Name:"), std::string::npos);
  // The text must run to its closing newline; a read cut short at some buffer's end would most
  // likely stop inside a line.
  EXPECT_EQ(status->back(), '\n');
}

TEST_F(ProjectFilesTest, WritesReplaceTheFileWholeKeepingItsModeAndLinks) {
  const auto folder = dir_.path();
  const auto script = folder / "run.sh";
  // The old text is longer than the new one, so a write that did not truncate or replace the file
  // would leave a visible tail.
  fixtures::put(script, "#!/bin/sh\nold and much longer content\n");
  fs::permissions(script, fs::perms(0750));
  ASSERT_TRUE(
      dispatch("write_text_file", Json{{"path", script.string()}, {"content", "#!/bin/sh\nnew\r\n"}}));
  std::ifstream in(script, std::ios::binary);
  // Read in binary to show that the carriage return was stored exactly as given.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "#!/bin/sh\nnew\r\n");
  EXPECT_EQ(fs::status(script).permissions() & fs::perms::all, fs::perms(0750));

  fs::create_symlink(script, folder / "alias.sh");
  ASSERT_TRUE(
      dispatch("write_text_file", Json{{"path", (folder / "alias.sh").string()}, {"content", "via link"}}));
  EXPECT_TRUE(fs::is_symlink(folder / "alias.sh"));
  // The 8 bytes of `via link` are in the script itself, so the write went through the link, and
  // the check above shows the link was not replaced by a file.
  EXPECT_EQ(fs::file_size(script), 8u);

  ASSERT_TRUE(dispatch("write_text_file", Json{{"path", (folder / "empty.txt").string()}, {"content", ""}}));
  EXPECT_EQ(fs::file_size(folder / "empty.txt"), 0u);

  const auto nowhere = (folder / "no-folder" / "x.txt").string();
  auto r = dispatch("write_text_file", Json{{"path", nowhere}, {"content", "x"}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("Failed to write " + nowhere + ": ")) << r.error().message;
  // Runs last, so it covers the successful writes in this folder as well as the failed one.
  for (const auto& entry : fs::directory_iterator(folder))
    EXPECT_EQ(entry.path().filename().string().find(".velquist-"), std::string::npos)
        << "no temporary file left";
}

}  // namespace
}  // namespace velquist::workspace
