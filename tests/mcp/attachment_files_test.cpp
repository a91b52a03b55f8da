// Attachment files under a private root in a temporary runtime folder: names, refusals, modes,
// planted links and foreign folders, the size limit, clean-up, and the commands' answers.
#include "mcp/attachment_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "app/command_table.h"
#include "app/managed_state.h"
#include "mcp/attachment_root.h"
#include "platform/files.h"
#include "pty/output.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace velquist::mcp {
namespace {

namespace fs = std::filesystem;

// Members are initialised in the order they are declared: the runtime folder must exist before
// env_ points XDG_RUNTIME_DIR at it. root_ is only a path, left uncreated so that tests can check
// what the code under test makes, or that it makes nothing.
class AttachmentFilesTest : public velquist::testing::TempHomeTest {
 protected:
  fs::path runtime_ = make(temp_home_.root() / "run");
  velquist::testing::ScopedEnv env_{"XDG_RUNTIME_DIR", runtime_.string()};
  fs::path root_ = runtime_ / "velquist/attachments";

  // The mode is set explicitly to 0700, since create_directories alone would leave it to the
  // umask.
  static fs::path make(fs::path p) {
    fs::create_directories(p);
    fs::permissions(p, fs::perms::owner_all);
    return p;
  }
  static std::string b64(std::string_view bytes) { return pty::base64_encode(bytes); }
  // With an error code in place of an exception, a folder that is missing or cannot be opened
  // gives an empty list. A test that needs to tell "empty" from "absent" has to check for the
  // folder separately.
  std::vector<fs::path> files_in(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path());
    return out;
  }
};

// lstat describes a link itself instead of its target. The mask drops the file type but keeps the
// setuid, setgid and sticky bits, so a comparison with 0700 rules those out as well.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST_F(AttachmentFilesTest, FileNamesKeepOnlyASafeExtension) {
  // The extension is what follows the last dot, or the whole name when there is no dot. It becomes
  // "bin" when it is empty, longer than 16 characters or holds a character that is not allowed:
  // the 16 letters a to p pass and adding q fails. In "../../etc/passwd" the last dot leaves
  // "/etc/passwd", whose slashes rule it out.
  const struct {
    const char* given;
    const char* extension;
  } cases[] = {
      {"clipboard.png", "png"},
      {"clipboard.tar.gz", "gz"},
      {"clipboard.", "bin"},
      {"report.final.pdf", "pdf"},
      {"Makefile", "Makefile"},
      {".env", "env"},
      {"notes.", "bin"},
      {"../../etc/passwd", "bin"},
      {"x.a;rm -rf", "bin"},
      {"x.$(reboot)", "bin"},
      {"x.abcdefghijklmnop", "abcdefghijklmnop"},
      {"x.abcdefghijklmnopq", "bin"},
      {"x.c++", "c++"},
      {"x.\u00e9", "bin"},
  };
  for (const auto& c : cases) {
    const auto name = attachment_file_name(c.given);
    EXPECT_TRUE(std::regex_match(name, std::regex("[0-9a-f]{8}\\..+"))) << name;
    // Eight hex digits and a dot fill positions 0 to 8, so the extension starts at 9.
    EXPECT_EQ(name.substr(9), c.extension) << c.given;
  }
  // The same input gives a different name each time, so two files called a.png do not overwrite
  // each other.
  EXPECT_NE(attachment_file_name("a.png"), attachment_file_name("a.png"));
}

TEST_F(AttachmentFilesTest, FolderNamesAreTheIdsFirstEightCharactersOrARefusal) {
  // The cut counts characters, not bytes: nine two-byte letters are shortened to eight, which is
  // 16 bytes. Only the exact names "." and ".." are refused for their dots, so "..x" passes, while
  // a slash, a backslash or a NUL refuses the id. The id is a std::string with an explicit length
  // where needed, because a plain literal would end at the NUL.
  const struct {
    std::string id;
    const char* folder;  // nullptr: refused
  } cases[] = {
      {"3fa1c2d7-0b1e-4c7a-9d2f-5e8a7b6c4d3e", "3fa1c2d7"},
      {"prompt-staging", "prompt-s"},
      {"shell-ab12-1700000000000", "shell-ab"},
      {"abc", "abc"},
      {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
       "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"},
      {"..x", "..x"},
      {"", nullptr},
      {".", nullptr},
      {"..", nullptr},
      {"../../etc", nullptr},
      {"a/b", nullptr},
      {"C:\\x", nullptr},
      {"a\\b", nullptr},
      {std::string("ab\0cd", 5), nullptr},
  };
  for (const auto& c : cases) {
    auto name = attachment_folder_name(c.id);
    if (c.folder) {
      ASSERT_TRUE(name) << c.id << ": " << name.error().message;
      EXPECT_EQ(*name, c.folder);
      continue;
    }
    ASSERT_FALSE(name) << c.id;
    // A refused id touches nothing, whichever command it reaches.
    EXPECT_EQ(save_dropped_file(c.id, b64("x"), "a.txt").error().message, name.error().message);
    EXPECT_EQ(cleanup_attachment_temps(c.id).error().message, name.error().message);
    // Not even the parent of the root may appear, which shows that the id is checked before any
    // folder is created.
    EXPECT_FALSE(fs::exists(runtime_ / "velquist")) << c.id;
  }
}

TEST_F(AttachmentFilesTest, SavesExactBytesInPrivateFoldersUnderFreshNames) {
  // The explicit length of 10 keeps the NUL and the byte after it. Together with \r\n and 0xff
  // they would expose any step that treats the data as text.
  const std::string bytes("\x89PNG\r\n\x1a\n\0\xff", 10);
  auto first = save_clipboard_image("3fa1c2d7-0b1e", b64(bytes), "png");
  auto second = save_clipboard_image("3fa1c2d7-0b1e", b64(bytes), "png");
  ASSERT_TRUE(first && second) << (first ? second.error().message : first.error().message);
  // Same id, same data and same extension still give two files, so an earlier attachment is not
  // replaced.
  EXPECT_NE(*first, *second);
  for (const auto& path : {*first, *second}) {
    EXPECT_EQ(fs::path(path).parent_path(), root_ / "3fa1c2d7");
    EXPECT_TRUE(std::regex_match(fs::path(path).filename().string(), std::regex("[0-9a-f]{8}\\.png")));
    EXPECT_EQ(*platform::read_file(path), bytes);
    EXPECT_EQ(mode_of(path), 0600u);
  }
  // Each level that a save creates is checked, since an open parent would let others swap the
  // folders below it.
  for (const auto& dir : {runtime_ / "velquist", root_, root_ / "3fa1c2d7"})
    EXPECT_EQ(mode_of(dir), 0700u) << dir;

  // An empty payload is valid Base64 and gives an empty file, not an error. The id is already
  // eight characters long, so it names the same folder as the longer id above.
  auto empty = save_dropped_file("3fa1c2d7", "", "empty.txt");
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_EQ(fs::file_size(*empty), 0u);
  EXPECT_TRUE(empty->ends_with(".txt"));
}

TEST_F(AttachmentFilesTest, TheRootFallsBackToTheCacheFolder) {
  // The variable is first unset and then set to a relative path. The XDG rules call for absolute
  // paths, so both rounds must end in the cache folder.
  for (const std::optional<std::string>& runtime :
       {std::optional<std::string>(), std::optional<std::string>("relative/run")}) {
    // This override lives for one round of the loop and hides the fixture's value meanwhile.
    velquist::testing::ScopedEnv env("XDG_RUNTIME_DIR", runtime);
    auto saved = save_dropped_file("w", b64("x"), "a.txt");
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(fs::path(*saved).parent_path(), temp_home_.root() / "cache/velquist/attachments/w");
  }
}

TEST_F(AttachmentFilesTest, InvalidBase64LeavesTheFolderAndNoFile) {
  // A data URL prefix, a trailing newline and missing padding are each refused; nothing is
  // stripped or filled in for the caller.
  for (const char* data : {"data:image/png;base64,iVBORw0KGgo=", "Zm9v\n", "Zg"}) {
    auto saved = save_clipboard_image("w", data, "png");
    ASSERT_FALSE(saved) << data;
    EXPECT_TRUE(saved.error().message.starts_with("Invalid base64 data: Invalid ")) << saved.error().message;
  }
  // files_in returns an empty list for a missing folder too, so this check is what shows that the
  // folder was made before the data was refused.
  EXPECT_TRUE(fs::is_directory(root_ / "w"));
  EXPECT_TRUE(files_in(root_ / "w").empty());
}

TEST_F(AttachmentFilesTest, PlantedLinksAndForeignFoldersAreRefused) {
  velquist::testing::TempDir elsewhere;
  fs::create_directories(root_);
  // The link leads to a real folder that can be written to, so a save that followed it would
  // succeed and leave its file there. The emptiness check below is what would catch that.
  fs::create_directory_symlink(elsewhere.path(), root_ / "w");
  auto saved = save_dropped_file("w", b64("secret"), "a.txt");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message,
            "Failed to create attachment dir: " + (root_ / "w").string() + " is not a folder of its own");
  EXPECT_TRUE(files_in(elsewhere.path()).empty());
  ASSERT_TRUE(cleanup_attachment_temps("w"));
  EXPECT_TRUE(fs::exists(elsewhere.path())) << "clean-up removes the link, never what it names";

  // The same trap one level up, in place of the root's parent: checking only the last folder of
  // the path would miss it.
  fs::remove_all(runtime_ / "velquist");
  fs::create_directory_symlink(elsewhere.path(), runtime_ / "velquist");
  saved = save_dropped_file("w", b64("secret"), "a.txt");
  ASSERT_FALSE(saved);
  EXPECT_TRUE(files_in(elsewhere.path()).empty());
  // fs::remove deletes the link itself and leaves its target alone.
  fs::remove(runtime_ / "velquist");

  // A root that is ours but open to others is closed again; one that is not ours is refused.
  fs::create_directories(root_);
  fs::permissions(root_, fs::perms::all);
  ASSERT_TRUE(save_dropped_file("w", b64("x"), "a.txt"));
  EXPECT_EQ(mode_of(root_), 0700u);
  // The skip ends the test here for ordinary users, but the checks above have already run and
  // still count.
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  // The test runs as user 0 at this point, so any other owner makes the root foreign.
  ASSERT_EQ(::chown(root_.c_str(), 65534, 65534), 0);
  saved = save_dropped_file("w", b64("x"), "a.txt");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message,
            "Failed to create attachment dir: " + root_.string() + " belongs to another user");
  // Clean-up refuses as well. It could remove a planted link inside a root that is ours, but it
  // does not work inside a root owned by someone else.
  auto cleaned = cleanup_attachment_temps("w");
  ASSERT_FALSE(cleaned);
  EXPECT_EQ(cleaned.error().message,
            "Failed to clean up attachment temps: " + root_.string() + " belongs to another user");
}

TEST_F(AttachmentFilesTest, PayloadsOverTheLimitAreRefusedBeforeAnythingIsTouched) {
  // The last field is the limit. Twelve bytes against ten are refused, and the check below at
  // exactly ten passes, so the limit itself is allowed.
  auto small = save_attachment({"w", b64("0123456789ab"), "a.bin", "Failed to write dropped file: {}", 10});
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error().message, "Attachment too large: 12 bytes (limit 10)");
  EXPECT_EQ(small.error().kind, ErrorKind::refused);
  EXPECT_TRUE(save_attachment({"w", b64("0123456789"), "a.bin", "Failed to write dropped file: {}", 10}));
  // The accepted save has created folders; they are removed so that the final check can show that
  // the oversized payload creates none.
  fs::remove_all(runtime_ / "velquist");

  // The commands' own limit, 100 MiB: one byte more is refused without being decoded.
  const std::string over(4 * ((kMaxAttachmentBytes + 1 + 2) / 3), 'A');
  auto big = save_dropped_file("w", over, "big.iso");
  ASSERT_FALSE(big);
  // Base64 carries three bytes in four symbols, so the payload is rounded up to whole groups:
  // (104857600 + 1 + 2) / 3 is 34952534 groups, which stand for 104857602 bytes. That is why the
  // message is two over the limit, not one.
  EXPECT_EQ(big.error().message, "Attachment too large: 104857602 bytes (limit 104857600)");
  EXPECT_FALSE(fs::exists(runtime_ / "velquist"));
}

// Both ids shorten to 3fa1c2d7 and so share one folder. Cleaning up for one deletes the other's
// files too, which a caller has to allow for.
TEST_F(AttachmentFilesTest, CleanUpRemovesTheFolderOfEveryIdSharingItsPrefix) {
  auto a = save_dropped_file("3fa1c2d7-aaaa", b64("a"), "a.txt");
  auto b = save_dropped_file("3fa1c2d7-bbbb", b64("b"), "b.txt");
  auto other = save_dropped_file("99999999", b64("c"), "c.txt");
  ASSERT_TRUE(a && b && other);
  ASSERT_TRUE(cleanup_attachment_temps("3fa1c2d7-bbbb"));
  EXPECT_FALSE(fs::exists(root_ / "3fa1c2d7"));
  EXPECT_TRUE(fs::exists(*other));
  ASSERT_TRUE(cleanup_attachment_temps("3fa1c2d7-bbbb")) << "a second clean-up is harmless";
  fs::remove_all(runtime_ / "velquist");
  // Here the whole root is absent, not just the folder of the id; this too counts as success.
  ASSERT_TRUE(cleanup_attachment_temps("never")) << "no root at all";
  EXPECT_FALSE(fs::exists(runtime_ / "velquist")) << "clean-up creates nothing";
}

TEST_F(AttachmentFilesTest, AdoptedFilesOutliveTheStagingFolderInTheRunsOwnFolder) {
  auto image = save_clipboard_image("prompt-staging", b64("png bytes"), "png");
  auto notes = save_dropped_file("prompt-staging", b64("notes"), "notes.txt");
  auto own = save_dropped_file("3fa1c2d7-aaaa", b64("own"), "own.txt");
  ASSERT_TRUE(image && notes && own);
  // None of the next three paths is ever created. Each stands for a path that adoption must hand
  // back unchanged: one outside the root, one too deep below it and one naming no file.
  const std::string picked = (temp_home_.root() / "project" / "a.ts").string();
  const std::string deeper = (root_ / "prompt-s" / "sub" / "x.txt").string();
  const std::string missing = (root_ / "prompt-s" / "gone.txt").string();
  fs::create_directories(root_ / "shell-ab");
  // The link sits in a proper folder of the root and names a real staged file, so only looking at
  // the link itself, not its target, keeps it from being adopted.
  fs::create_symlink(*notes, root_ / "shell-ab" / "link.txt");
  const std::string link = (root_ / "shell-ab" / "link.txt").string();

  // The answer has one entry for each path, in the order given, so kept[i] belongs to the i-th
  // argument. Only entries 0 and 2, the staged image and notes, change.
  auto adopted = adopt_attachments("3fa1c2d7-aaaa", {*image, picked, *notes, *own, deeper, missing, link});
  ASSERT_TRUE(adopted) << adopted.error().message;
  ASSERT_EQ(adopted->size(), 7u);
  const auto& kept = *adopted;
  EXPECT_EQ(fs::path(kept[0]).parent_path(), root_ / "3fa1c2d7");
  // The file keeps its name when it is free in the run's folder; only the folder part of the path
  // changes.
  EXPECT_EQ(fs::path(kept[0]).filename(), fs::path(*image).filename());
  EXPECT_EQ(fs::path(kept[2]).parent_path(), root_ / "3fa1c2d7");
  // Not ours, already the run's own, not a plain file of a folder of the root: as given.
  EXPECT_EQ(std::vector(kept.begin() + 3, kept.end()),
            std::vector<std::string>({*own, deeper, missing, link}));
  EXPECT_EQ(kept[1], picked);

  // The bar cleans its staging folder: what the run was given stays until the run's folder goes.
  ASSERT_TRUE(cleanup_attachment_temps("prompt-staging"));
  EXPECT_EQ(*platform::read_file(kept[0]), "png bytes");
  EXPECT_EQ(*platform::read_file(kept[2]), "notes");
  EXPECT_EQ(mode_of(kept[0]), 0600u);
  // The id given to adoption is the one that ends the adopted file's life.
  ASSERT_TRUE(cleanup_attachment_temps("3fa1c2d7-aaaa"));
  EXPECT_FALSE(fs::exists(kept[0]));

  // The same staged file given to two runs of one folder gets two names there.
  auto again = save_dropped_file("prompt-staging", b64("twice"), "t.txt");
  // Adoption leaves the staged file in place, so the second call can adopt it again. Since the
  // first call has already put a file in "w", the second has to use another name to avoid
  // overwriting it.
  auto first = adopt_attachments("w", {*again});
  auto second = adopt_attachments("w", {*again});
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->front(), second->front());
  // Reading the content matters: a path merely handed back as given would also differ from the
  // first.
  EXPECT_EQ(*platform::read_file(second->front()), "twice");
  EXPECT_FALSE(adopt_attachments("../x", {*again})) << "an id that names no plain folder is refused";
}

TEST_F(AttachmentFilesTest, TheCommandsAnswerThePathAndNull) {
  runtime::AppHandle app;
  // The commands reach their state through the app handle, so it is registered before any of them
  // runs.
  ASSERT_TRUE(app::register_managed_state(*app.state));
  // The result of find_command is dereferenced unchecked, so each name used below must be in the
  // command table.
  auto run = [&](const char* name, Json args) {
    return app::run_command(*app::find_command(name), app, args);
  };
  auto image =
      run("save_clipboard_image", Json{{"workstreamId", "w"}, {"data", b64("img")}, {"extension", "png"}});
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(*platform::read_file(image->get<std::string>()), "img");
  // "Zg" lacks its padding. The error reaches the caller with the same text as from a direct call,
  // with no command name added.
  auto dropped = run("save_dropped_file", Json{{"workstreamId", "w"}, {"data", "Zg"}, {"filename", "a.txt"}});
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().message, "Invalid base64 data: Invalid padding");
  auto adopted = run("adopt_attachments", Json{{"workstreamId", "other"}, {"paths", Json::array({*image})}});
  ASSERT_TRUE(adopted) << adopted.error().message;
  // The answer is a JSON array even for one path, and the file name is the one the save chose, now
  // under the other id's folder.
  EXPECT_EQ(*adopted,
            Json::array({(root_ / "other" / fs::path(image->get<std::string>()).filename()).string()}));
  auto cleaned = run("cleanup_attachment_temps", Json{{"workstreamId", "w"}});
  ASSERT_TRUE(cleaned) << cleaned.error().message;
  // Success without a result is an explicit JSON null, not an empty object or string.
  EXPECT_TRUE(cleaned->is_null());
  EXPECT_FALSE(fs::exists(image->get<std::string>()));
}

}  // namespace
}  // namespace velquist::mcp
