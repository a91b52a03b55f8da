/*
 * Exercises the encrypted vault snapshot through its whole life: opening, changing records in
 * memory, saving, and opening again. Changes reach the disk only through save(), so the tests
 * reopen the path to see what was really stored. Vault::open takes a derived key and
 * Vault::initialize the password itself, and both must arrive at the same key for a snapshot to
 * open. Later tests damage the file, kill a saving process and plant leftover temporaries to show
 * what opening accepts, refuses and cleans up.
 */
#include "shell/facilities/vault.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <string>

#include "support/temp_home.h"
#include "vault_test_support.h"

namespace velquist::shell {
namespace {

namespace fs = std::filesystem;
using testing::file_bytes;

Bytes bytes_of(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

class VaultTest : public testing::TempHomeTest {
 protected:
  // Derives the key once for the tests that call Vault::open. Tests that call Vault::initialize
  // repeat the same password text, so the two have to stay equal.
  void SetUp() override {
    auto k = app::hash_vault_password("installation secret");
    ASSERT_TRUE(k);
    key_ = *k;
    path_ = temp_home_.data_home() / "com.velquist.app" / "vault.hold";
  }

  // A saved snapshot with one client and two records.
  void write_snapshot() {
    // A failed ASSERT here leaves only this helper, not the calling test, which then goes on
    // without a snapshot.
    auto vault = Vault::open(path_, key_);
    ASSERT_TRUE(vault) << vault.error().message;
    ASSERT_TRUE((*vault)->create_client("velquist"));
    ASSERT_TRUE((*vault)->save_store_record("velquist", "cred-1", bytes_of("sk-first")));
    // An empty value is stored on purpose: reading it back must give a present but empty record,
    // not a missing one.
    ASSERT_TRUE((*vault)->save_store_record("velquist", "cred-refresh-1", bytes_of("")));
    ASSERT_TRUE((*vault)->save_secret("velquist", "v", "rec", bytes_of("hidden")));
    auto saved = (*vault)->save();
    ASSERT_TRUE(saved) << saved.error().message;
  }

  app::VaultKey key_{};
  fs::path path_;
};

TEST_F(VaultTest, AbsentSnapshotIsAnEmptyVault) {
  auto vault = Vault::open(path_, key_);
  ASSERT_TRUE(vault) << vault.error().message;
  auto loaded = (*vault)->load_client("velquist");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message, "vault client not found: velquist");
  EXPECT_FALSE(fs::exists(path_)) << "opening must not write anything";
}

TEST_F(VaultTest, SnapshotReopensWithItsRecordsAndMode0600) {
  write_snapshot();
  EXPECT_EQ(testing::file_mode(path_), 0600u);
  EXPECT_EQ(testing::file_mode(path_.parent_path()), 0700u);
  EXPECT_EQ(file_bytes(path_).find("sk-first"), std::string::npos) << "records are stored encrypted";

  // Opening by password proves that the derivation is repeatable: the file was written with key_,
  // hashed separately in SetUp.
  auto vault = Vault::initialize(path_, "installation secret");
  ASSERT_TRUE(vault) << vault.error().message;
  ASSERT_TRUE((*vault)->load_client("velquist"));
  auto got = (*vault)->get_store_record("velquist", "cred-1");
  // Two layers are tested: the outer result is false on an error, the inner optional is empty when
  // the record does not exist. A missing record is thus a success without a value, as cred-2 shows
  // below.
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, bytes_of("sk-first"));
  auto empty = (*vault)->get_store_record("velquist", "cred-refresh-1");
  ASSERT_TRUE(empty && *empty);
  EXPECT_TRUE((*empty)->empty());
  auto missing = (*vault)->get_store_record("velquist", "cred-2");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  EXPECT_TRUE((*vault)->has_secret("velquist", "v", "rec"));

  // Removal hands back the old value. Removing the same record again is no error and yields an
  // empty optional.
  auto removed = (*vault)->remove_store_record("velquist", "cred-1");
  ASSERT_TRUE(removed && *removed);
  EXPECT_EQ(**removed, bytes_of("sk-first"));
  auto again = (*vault)->remove_store_record("velquist", "cred-1");
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  ASSERT_TRUE((*vault)->save());

  auto reopened = Vault::open(path_, key_);
  ASSERT_TRUE(reopened);
  auto gone = (*reopened)->get_store_record("velquist", "cred-1");
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);
}

TEST_F(VaultTest, EverySaveUsesAFreshNonce) {
  write_snapshot();
  const std::string first = file_bytes(path_);
  auto vault = Vault::open(path_, key_);
  ASSERT_TRUE(vault && (*vault)->save());
  const std::string second = file_bytes(path_);
  // The contents did not change between the saves, so equal sizes are expected and the same byte
  // range can be compared in both files.
  ASSERT_EQ(first.size(), second.size());
  // Bytes 0 to 9 are the header and the 24 bytes from offset 10 are the nonce. Reusing a nonce
  // under the same key would weaken the encryption, even when the records are identical.
  EXPECT_NE(first.substr(10, 24), second.substr(10, 24));
}

TEST_F(VaultTest, CreateOnlyWhenAbsent) {
  write_snapshot();
  auto vault = Vault::open(path_, key_);
  ASSERT_TRUE(vault);
  auto again = (*vault)->create_client("velquist");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "vault client already exists: velquist");
  auto kept = (*vault)->get_store_record("velquist", "cred-1");
  ASSERT_TRUE(kept && *kept) << "a refused create must leave the client's records";
  EXPECT_TRUE((*vault)->create_client("other"));
  EXPECT_FALSE((*vault)->save_store_record("nobody", "k", bytes_of("v")));
}

// A wrong password and every kind of damage: an error, and the file stays byte for byte.
TEST_F(VaultTest, UndecryptableSnapshotIsAnErrorAndLeftUntouched) {
  write_snapshot();
  const std::string good = file_bytes(path_);
  // Changes one bit and keeps the length, so a refusal comes from the content and not from a size
  // check.
  auto flip = [&](size_t at) {
    std::string s = good;
    s[at] = static_cast<char>(s[at] ^ 0x01);
    return s;
  };
  struct Case {
    const char* name;
    std::string contents;
    std::string password;
  };
  // The offsets follow the layout: 3 lies in the 10-byte header, 12 in the nonce that follows it,
  // the last byte in the tag, and 20 from the end in the ciphertext before the tag. The last rows
  // cover files too short or too foreign to hold these parts.
  const Case cases[] = {
      {"wrong password", good, "another secret"},
      {"empty password", good, ""},
      {"flipped ciphertext byte", flip(good.size() - 20), "installation secret"},
      {"flipped tag byte", flip(good.size() - 1), "installation secret"},
      {"flipped nonce byte", flip(12), "installation secret"},
      {"flipped header byte", flip(3), "installation secret"},
      {"truncated", good.substr(0, good.size() - 5), "installation secret"},
      {"header only", good.substr(0, 10), "installation secret"},
      {"empty file", "", "installation secret"},
      {"not a snapshot", "{\"velquist\": {}}", "installation secret"},
  };
  for (const auto& c : cases) {
    {
      // The inner block closes the stream, so the bytes are flushed before the vault reads the
      // file.
      std::ofstream out(path_, std::ios::binary | std::ios::trunc);
      out << c.contents;
    }
    auto vault = Vault::initialize(path_, c.password);
    ASSERT_FALSE(vault) << c.name;
    EXPECT_EQ(vault.error().message, kVaultUndecryptable) << c.name;
    EXPECT_EQ(file_bytes(path_), c.contents) << c.name << ": the file must be left as it was";
  }
  // The untouched original still opens with the right password.
  {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out << good;
  }
  auto vault = Vault::open(path_, key_);
  ASSERT_TRUE(vault) << vault.error().message;
  EXPECT_TRUE((*vault)->load_client("velquist"));
}

TEST_F(VaultTest, NewerFormatVersionIsRefused) {
  write_snapshot();
  std::string s = file_bytes(path_);
  // Byte 8 holds the format version. Its refusal has its own message, unlike the other header
  // damage above, so the version must be judged before decryption can fail with the general error.
  s[8] = 2;
  {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out << s;
  }
  auto vault = Vault::open(path_, key_);
  ASSERT_FALSE(vault);
  EXPECT_EQ(vault.error().message, "vault snapshot format 2 is not supported by this version");
}

// SIGKILL a child that saves in a loop at random moments: the file must always open and hold
// one complete record set, the one of some save.
TEST_F(VaultTest, KillDuringSaveLeavesOldOrNewSnapshot) {
  {
    // The parent's vault ends with this block, so no open vault is inherited by the forked
    // children. The starting count of 0 means that no r-records exist yet.
    auto vault = Vault::open(path_, key_);
    ASSERT_TRUE(vault && (*vault)->create_client("velquist"));
    ASSERT_TRUE((*vault)->save_store_record("velquist", "count", bytes_of("0")));
    ASSERT_TRUE((*vault)->save());
  }
  auto value_of = [](int i) {
    // Length and letter both depend on i, so a record mixed up with a neighbour or cut short is
    // noticed. For i = 41 the length is 200 + 37 * 1 = 237 and the letter is 'a' + 15 = 'p'.
    return std::string(static_cast<size_t>(200 + 37 * (i % 40)), static_cast<char>('a' + i % 26));
  };
  // The fixed seed repeats the same delays on each run, though scheduling still shifts where in a
  // save the kill lands.
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> delay_us(0, 20000);
  int last_count = 0;
  for (int round = 0; round < 30; ++round) {
    // The child writes one byte to this pipe after its first save. If it exits earlier, the last
    // write end closes and the parent's read returns 0 instead of blocking.
    int started[2];
    ASSERT_EQ(::pipe(started), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(started[0]);
      auto vault = Vault::open(path_, key_);
      // _exit skips destructors and the test framework's own shutdown, which belong to the parent.
      // The differing codes tell which step failed.
      if (!vault) ::_exit(3);
      auto count = (*vault)->get_store_record("velquist", "count");
      if (!count || !*count) ::_exit(4);
      int i = std::stoi(std::string((*count)->begin(), (*count)->end()));
      for (;; ++i) {
        // Record r<i> and count i + 1 are both set in memory before one save, so a whole snapshot
        // with count n holds exactly r0 to r<n-1>. A count of 3 means r0, r1 and r2.
        const std::string v = value_of(i);
        if (!(*vault)->save_store_record("velquist", "r" + std::to_string(i), bytes_of(v))) ::_exit(5);
        if (!(*vault)->save_store_record("velquist", "count", bytes_of(std::to_string(i + 1)))) ::_exit(5);
        if (!(*vault)->save()) ::_exit(6);
        if (started[1] >= 0) {  // the kill lands at a random moment after the first save
          (void)::write(started[1], "s", 1);
          ::close(started[1]);
          started[1] = -1;
        }
      }
    }
    ::close(started[1]);
    char ready = 0;
    ASSERT_EQ(::read(started[0], &ready, 1), 1) << "child failed before its first save";
    ::close(started[0]);
    ::usleep(static_cast<useconds_t>(delay_us(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by the signal has no exit code; one that exited by itself hit a failing step,
    // and its code is printed.
    ASSERT_TRUE(WIFSIGNALED(status)) << "child failed with exit " << WEXITSTATUS(status);

    auto vault = Vault::open(path_, key_);
    ASSERT_TRUE(vault) << "round " << round << ": " << vault.error().message;
    auto count = (*vault)->get_store_record("velquist", "count");
    ASSERT_TRUE(count && *count);
    const int n = std::stoi(std::string((*count)->begin(), (*count)->end()));
    // Each child resumes at the stored count, so a smaller number would mean that a finished save
    // was lost.
    ASSERT_GE(n, last_count);
    // Looks two records past the count: r<n> on disk without its raised count would show a mixture
    // of two saves.
    for (int i = 0; i < n + 2; ++i) {
      auto r = (*vault)->get_store_record("velquist", "r" + std::to_string(i));
      ASSERT_TRUE(r);
      if (i < n) {
        ASSERT_TRUE(*r) << "round " << round << ": record " << i << " of " << n << " missing";
        EXPECT_EQ(**r, bytes_of(value_of(i)));
      } else {
        EXPECT_FALSE(*r) << "round " << round << ": record " << i << " beyond count " << n;
      }
    }
    last_count = n;
  }
  // The 30 rounds each wait for one save, and each save raises the count by one.
  EXPECT_GE(last_count, 30) << "every child completed at least one save";
}

// A kill between writing the temporary file and renaming it leaves the temporary behind.
TEST_F(VaultTest, OpeningRemovesTemporaryFilesOfKilledSaves) {
  write_snapshot();
  const auto dir = path_.parent_path();
  const auto stale = dir / ".vault.hold.tmp-0badc0de";
  const auto fresh = dir / ".vault.hold.tmp-12345678";
  const auto other = dir / ".settings.json.tmp-0badc0de";
  // The three files separate the two conditions for removal: stale has the vault's prefix and is
  // old, fresh has the prefix but is new, other is old but has a foreign prefix. Only the file
  // meeting both may go.
  for (const auto& file : {stale, fresh, other}) std::ofstream(file) << "partial";
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(2);
  fs::last_write_time(stale, old_time);
  fs::last_write_time(other, old_time);

  auto vault = Vault::open(path_, key_);
  ASSERT_TRUE(vault) << vault.error().message;
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(fresh)) << "a save running right now keeps its file";
  EXPECT_TRUE(fs::exists(other)) << "only the vault's own temporaries go";
  EXPECT_TRUE(fs::exists(path_));
}

}  // namespace
}  // namespace velquist::shell
