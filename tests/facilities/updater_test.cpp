/*
 * Runs the updater from manifest to replaced program, with real minisign keys and a local server
 * in place of the release host. A test publishes a version, package bytes and signature, which the
 * server hands out, and then takes an updater through check, download and install in that order.
 * The target file shows the outcome: new bytes after a good package, the old ones after a bad one.
 * Further tests cover settings and version order.
 */
#include "shell/facilities/updater.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "call_helpers.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/local_http.h"
#include "support/temp_home.h"

namespace velquist::shell {
namespace {

namespace fs = std::filesystem;
using velquist::testing::LocalHttpServer;
using velquist::testing::LocalRequest;
using velquist::testing::LocalResponse;

// The length from sodium counts the closing NUL, which is cut off again: 3 bytes give 4 characters
// plus NUL, so 5 is resized to 4.
std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// Returns void because ASSERT_TRUE needs that. A failed assertion leaves this helper only; the
// caller goes on.
void run(std::vector<std::string> args) {
  platform::ProcessSpec launch{.program = "minisign", .args = std::move(args)};
  auto out = platform::run_process(launch);
  ASSERT_TRUE(out && out->success()) << (out ? out->err : out.error().message);
}

class UpdaterTest : public ::testing::Test {
 protected:
  // Makes two key pairs, so that one can sign packages the other's public key must reject. The -W
  // flag creates them without a password, which keeps minisign from prompting.
  UpdaterTest() : server_([this](const LocalRequest& request) { return serve(request); }) {
    run({"-G", "-W", "-p", (dir_.path() / "pub").string(), "-s", (dir_.path() / "sec").string()});
    run({"-G", "-W", "-p", (dir_.path() / "other.pub").string(), "-s", (dir_.path() / "other.sec").string()});
    target_ = dir_.path() / "velquist";
    EXPECT_TRUE(platform::write_file_atomic(target_, kOld, 0755));
  }

  // Signs `package` with the named secret key; answers the .minisig file's text.
  std::string sign(const std::string& package, const std::string& key = "sec", bool legacy = false) {
    // Every call reuses the same package file and so the same .minisig beside it. The text is
    // returned by value, so an earlier signature stays usable after a later call overwrites the
    // file.
    const fs::path file = dir_.path() / "package";
    EXPECT_TRUE(platform::write_file_atomic(file, package));
    std::vector<std::string> args = {"-S", "-W", "-s", (dir_.path() / key).string(), "-m", file.string()};
    // Asks minisign for its legacy format, which signs the file itself and not a hash of it.
    if (legacy) args.push_back("-l");
    run(args);
    return *platform::read_file(dir_.path() / "package.minisig");
  }

  // Publishes a release: the manifest names `version`; the server sends `served` as the package.
  void publish(const std::string& version, const std::string& served, const std::string& minisig) {
    // The server's handler reads package_ and manifest_ under the same lock, so a request sees a
    // matching pair from one release.
    std::lock_guard lock(mutex_);
    package_ = served;
    // Package and signature are separate arguments, so a test can pair bytes with a signature that
    // was not made for them. The signature travels as base64 of the whole .minisig text, comments
    // included.
    manifest_ =
        Json{{"version", version},
             {"notes", "Fixes"},
             {"pub_date", "2024-05-01T00:00:00Z"},
             {"platforms", {{"linux-test", {{"url", server_.url("/pkg")}, {"signature", base64(minisig)}}}}}}
            .dump();
  }

  LocalResponse serve(const LocalRequest& request) {
    std::lock_guard lock(mutex_);
    if (request.target == "/latest.json")
      return {200, "OK", {{"Content-Type", "application/json"}}, manifest_};
    if (request.target == "/pkg") return {200, "OK", {}, package_};
    return {404, "Not Found", {}, ""};
  }

  // Makes a fresh updater each time, so no found or downloaded package carries over from an
  // earlier case. The running version is fixed at 0.1.9, and platform_key must equal the key used
  // in the manifest for a package to be found.
  std::shared_ptr<Updater> updater(const std::string& pub = "pub") {
    app::UpdaterSettings settings{server_.url("/latest.json"),
                                  base64(*platform::read_file(dir_.path() / pub))};
    auto made = Updater::create(
        settings, {.current_version = "0.1.9", .target = target_, .platform_key = "linux-test"});
    EXPECT_TRUE(made) << made.error().message;
    return *made;
  }

  // Runs the three steps in the order they depend on each other and stops at the first failure.
  // Finding no update counts as an error here, so a test expecting a signature error cannot pass
  // by accident.
  Status update(Updater& u) {
    auto found = u.check();
    if (!found) return std::unexpected(found.error());
    if (!*found) return fail("no update");
    VQ_CHECK(u.download());
    return u.install();
  }

  std::string target_text() { return *platform::read_file(target_); }

  static constexpr const char* kOld = "old program";
  static constexpr const char* kNew = "new program, version 0.2.0";
  velquist::testing::TempDir dir_;
  fs::path target_;
  std::mutex mutex_;
  std::string manifest_, package_;
  // Declared last on purpose of lifetime: the handler uses the mutex and strings above, which are
  // built before the server and destroyed after it.
  LocalHttpServer server_;
};

TEST_F(UpdaterTest, GoodPackagesInstall) {
  for (bool legacy : {false, true}) {
    // The first pass replaces the target, so it is put back to the old program before the second
    // format is tried.
    ASSERT_TRUE(platform::write_file_atomic(target_, kOld, 0755));
    publish("0.2.0", kNew, sign(kNew, "sec", legacy));
    auto u = updater();
    auto found = u->check();
    ASSERT_TRUE(found && *found) << (found ? "none" : found.error().message);
    EXPECT_EQ((*found)->version, "0.2.0");
    EXPECT_EQ((*found)->notes, "Fixes");
    ASSERT_TRUE(u->download());
    auto installed = u->install();
    ASSERT_TRUE(installed) << installed.error().message;
    EXPECT_EQ(target_text(), kNew) << "legacy=" << legacy;
    struct stat info {};
    ::stat(target_.c_str(), &info);
    // The mask drops the file type bits. The installed program must keep mode 0755, or it could no
    // longer be started.
    EXPECT_EQ(info.st_mode & 0777, 0755u);
  }
}

TEST_F(UpdaterTest, PackagesThatDoNotVerifyLeaveTheTargetUntouched) {
  const std::string good_sig = sign(kNew);
  std::string tampered = kNew;
  // Flips the lowest bit of the space after "new", giving "new!program" with the length unchanged,
  // so a size check alone would not notice.
  tampered[3] ^= 1;
  std::string bad_comment = good_sig;
  // The search text is 18 characters long, so the replacement hits the first character of the
  // trusted comment. Its leading newline keeps the search from matching inside "untrusted comment:
  // " on the first line. The package signature itself stays valid, which leaves the comment's own
  // signature to catch the change.
  bad_comment.replace(bad_comment.find("\ntrusted comment: ") + 18, 1, "X");

  struct Case {
    std::string name, served, minisig, error;
  };
  // Each case breaks one thing and expects its own message, so the checks are told apart and not
  // merely seen to fail.
  const Case cases[] = {
      {"tampered byte", tampered, good_sig, "the package signature does not verify"},
      {"other key", kNew, sign(kNew, "other.sec"), "the package was signed with a different key"},
      {"swapped trusted comment", kNew, bad_comment,
       "the package signature's trusted comment does not verify"},
      {"garbage signature", kNew, "untrusted comment: x\nAAAA\ntrusted comment: y\nAAAA\n",
       "the package signature is not a minisign signature"},
  };
  for (const auto& c : cases) {
    publish("0.2.0", c.served, c.minisig);
    auto result = update(*updater());
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().message, c.error) << c.name;
    EXPECT_EQ(target_text(), kOld) << c.name;
  }
  // Installing without a downloaded package replaces nothing either.
  EXPECT_FALSE(updater()->install());
  EXPECT_EQ(target_text(), kOld);
}

TEST_F(UpdaterTest, NothingNewerOrNoEndpointMeansNoUpdate) {
  // The same version, an older one and a pre-release of the same one; none is newer than 0.1.9.
  // The packages are properly signed, so the version is the only reason to decline.
  for (std::string version : {"0.1.9", "0.1.8", "0.1.9-rc.1"}) {
    publish(version, kNew, sign(kNew));
    auto found = updater()->check();
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_FALSE(*found) << version;
  }
  // Empty settings are valid and give a disabled updater, whose check answers null without an
  // error.
  auto off = Updater::create({"", ""});
  ASSERT_TRUE(off);
  EXPECT_FALSE((*off)->enabled());
  UpdaterFacility facility(*off);
  auto checked = velquist::testing::call_facility(facility, "check", {});
  ASSERT_TRUE(checked) << checked.error().message;
  EXPECT_EQ(*checked, nullptr);
  // One manifest request for each of the three versions: a check does not fetch the package, and
  // the disabled updater sends nothing.
  EXPECT_EQ(server_.requests().size(), 3u);
}

TEST_F(UpdaterTest, SettingsThatCannotWorkAreRefused) {
  // The key is checked even when there is no endpoint to use it with.
  EXPECT_FALSE(Updater::create({"", "not a key!"}));
  // This one is proper base64, but the decoded text holds no usable key.
  EXPECT_FALSE(Updater::create({"", base64("untrusted comment: x\nAAAA\n")}));
  const std::string key_file = *platform::read_file(dir_.path() / "pub");
  const std::string key = base64(key_file);
  EXPECT_TRUE(Updater::create({"", key}));
  // minisign writes the key id without its leading zeros, so the comment's length varies.
  const std::string short_id =
      "untrusted comment: minisign public key 3F2A" + key_file.substr(key_file.find('\n'));
  EXPECT_TRUE(Updater::create({"", base64(short_id)}));
  EXPECT_FALSE(Updater::create({"http://example.test/latest.json", key}));  // plain http off loopback
  EXPECT_FALSE(Updater::create({"https://example.test/latest.json", ""}));  // nothing to verify with
}

TEST(UpdaterVersions, SemverOrder) {
  struct Case {
    const char *a, *b;
    int order;
  };
  // Numeric pre-release parts compare as numbers, so rc.2 comes before rc.10, and a numeric part
  // ranks below a word, so "alpha" is above "1". A pre-release precedes its release, and a leading
  // "v" or a "+build" suffix does not count.
  const Case cases[] = {{"0.1.9", "0.1.10", -1},
                        {"1.0.0", "0.9.9", 1},
                        {"v1.2.3", "1.2.3", 0},
                        {"1.0.0-rc.1", "1.0.0", -1},
                        {"1.0.0-rc.2", "1.0.0-rc.10", -1},
                        {"1.0.0-alpha", "1.0.0-1", 1},
                        {"1.0.0+build.5", "1.0.0", 0}};
  for (const auto& c : cases) EXPECT_EQ(*compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
  // Two-part versions and numbers with leading zeros are refused, not guessed at.
  EXPECT_FALSE(compare_versions("1.2", "1.2.0"));
  EXPECT_FALSE(compare_versions("01.2.3", "1.2.3"));
}

}  // namespace
}  // namespace velquist::shell
