/*
 * Finds, fetches and installs a signed replacement for the program. check() reads the manifest and
 * remembers a newer version in pending_, download() puts its package in package_, and install()
 * verifies the signature and writes the file. The steps must run in that order, and each fails if
 * the one before has left nothing to work on. The mutex guards both fields, and UpdaterFacility
 * exposes the steps to the page.
 */
#include "shell/facilities/updater.h"

#include <sys/stat.h>
#include <sys/utsname.h>

#include <charconv>
#include <system_error>
#include <vector>

#include "platform/files.h"
#include "platform/http_client.h"

namespace velquist::shell {

using platform::http_perform;
using platform::HttpRequest;
using platform::HttpResponse;

namespace fs = std::filesystem;

namespace {

struct Semver {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string_view> pre;
};

// Accepts plain decimal digits that fill the whole text. Empty text, a leading zero as in "01",
// other characters and values beyond 64 bits are refused; "0" itself is fine.
bool parse_number(std::string_view text, std::uint64_t& out) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// Empty parts are kept, so "1..2" gives three parts with an empty middle one, which parse_semver()
// can then refuse.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    auto end = text.find(sep, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

// The pre-release parts in the result are views into the given text, which must outlive it.
Result<Semver> parse_semver(std::string_view text) {
  const std::string_view given = text;
  if (text.starts_with('v')) text.remove_prefix(1);
  // Build metadata plays no part in the order. It is cut off before the dash is looked for, so the
  // dash in "1.2.3+a-b" does not start a pre-release.
  text = text.substr(0, text.find('+'));
  Semver out;
  const auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    // Only the first dash separates, so "1.0.0-rc-1" has the single identifier "rc-1".
    out.pre = split(text.substr(dash + 1), '.');
    text = text.substr(0, dash);
    for (auto id : out.pre) {
      if (id.empty()) return failf("not a version: {}", given);
    }
  }
  auto core = split(text, '.');
  if (core.size() != 3 || !parse_number(core[0], out.major) || !parse_number(core[1], out.minor) ||
      !parse_number(core[2], out.patch)) {
    return failf("not a version: {}", given);
  }
  return out;
}

std::string default_platform_key() {
  utsname info{};
  uname(&info);
  return fmt::format("linux-{}", info.machine);
}

// Used for both the manifest and the package, so an address taken from the manifest meets the same
// rule as the configured endpoint. A status outside 200 to 299 is an error, which keeps an error
// page from being taken for content.
Result<HttpResponse> get(const std::string& url) {
  if (!allowed_update_url(url)) return failf("the update address must use https: {}", url);
  HttpRequest request;
  request.url = url;
  request.max_redirections = 5;
  request.https_redirects_only = true;
  request.connect_timeout = std::chrono::seconds(15);
  request.timeout = std::chrono::minutes(10);
  VQ_TRY(auto response, http_perform(request));
  if (response.status < 200 || response.status >= 300) {
    return failf("the update server answered {} for {}", response.status, url);
  }
  return response;
}

}  // namespace

// Answers -1, 0 or 1 as the first version is older, equal or newer, and fails if either text is
// not a version.
Result<int> compare_versions(std::string_view a_text, std::string_view b_text) {
  VQ_TRY(auto a, parse_semver(a_text));
  VQ_TRY(auto b, parse_semver(b_text));
  for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}}) {
    if (x != y) return x < y ? -1 : 1;
  }
  // A pre-release sorts before its release; identifiers compare numerically when both are numbers.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  // The first differing identifier decides. "1.2.3-beta.2" is older than "1.2.3-beta.10" because 2
  // < 10 as numbers, although as text "10" would come first.
  for (size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
    std::uint64_t x = 0, y = 0;
    const bool xn = parse_number(a.pre[i], x), yn = parse_number(b.pre[i], y);
    if (xn && yn) {
      if (x != y) return x < y ? -1 : 1;
    } else if (xn != yn) {
      // A number sorts before a word, so "1.0.0-1" is older than "1.0.0-alpha".
      return xn ? -1 : 1;
    } else if (a.pre[i] != b.pre[i]) {
      return a.pre[i] < b.pre[i] ? -1 : 1;
    }
  }
  // All shared identifiers are equal, so the longer list is newer: "1.0.0-rc" comes before
  // "1.0.0-rc.1".
  if (a.pre.size() == b.pre.size()) return 0;
  return a.pre.size() < b.pre.size() ? -1 : 1;
}

bool allowed_update_url(std::string_view url) {
  if (url.starts_with("https://")) return url.size() > 8;
  for (std::string_view host : {"http://127.0.0.1", "http://localhost"}) {
    if (url.starts_with(host)) {
      const std::string_view rest = url.substr(host.size());
      if (rest.empty() || rest[0] == ':' || rest[0] == '/') return true;
    }
  }
  return false;
}

Result<std::shared_ptr<Updater>> Updater::create(const app::UpdaterSettings& settings,
                                                 UpdaterOptions options) {
  std::optional<minisign::PublicKey> key;
  if (!settings.public_key.empty()) {
    // The key is decoded even when no endpoint is set, so a malformed one fails at creation.
    VQ_TRY(key, minisign::decode_public_key(settings.public_key));
  }
  if (!settings.endpoint.empty() && !allowed_update_url(settings.endpoint)) {
    return failf("the updater endpoint must be an https address: {}", settings.endpoint);
  }
  // An endpoint needs a key, because install() could not verify anything without one.
  if (!settings.endpoint.empty() && !key) return fail("the updater has an endpoint but no public key");
  if (options.platform_key.empty()) options.platform_key = default_platform_key();
  return std::shared_ptr<Updater>(new Updater(settings.endpoint, std::move(key), std::move(options)));
}

Result<fs::path> Updater::target() const {
  if (!options_.target.empty()) return options_.target;
  std::error_code ec;
  // The link in /proc leads to the running program's own file, which makes that the file to
  // replace when no target is configured.
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return failf("cannot find the running program: {}", ec.message());
  return self;
}

Result<std::optional<UpdateInfo>> Updater::check() {
  if (!enabled()) return std::optional<UpdateInfo>{};
  VQ_TRY(auto response, get(endpoint_));
  Json manifest = Json::parse(response.body, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object()) return fail("the update manifest is not JSON");
  VQ_TRY(auto version, string_arg(manifest, "version"));
  VQ_TRY(int order, compare_versions(version, options_.current_version));
  // Taken only after the manifest has arrived, so a slow server does not block the other steps
  // while this request runs.
  std::lock_guard lock(mutex_);
  // The same or an older version on offer also discards an update found earlier.
  if (order <= 0) {
    pending_.reset();
    package_.reset();
    return std::optional<UpdateInfo>{};
  }
  // The choice yields a temporary copy that this reference keeps alive, and the entry below refers
  // into it.
  const Json& platforms = manifest.contains("platforms") ? manifest["platforms"] : Json();
  if (!platforms.is_object() || !platforms.contains(options_.platform_key)) {
    return failf("the update manifest has no package for {}", options_.platform_key);
  }
  const Json& entry = platforms[options_.platform_key];
  UpdateInfo info;
  info.version = version;
  info.current_version = options_.current_version;
  VQ_TRY(info.url, string_arg(entry, "url"));
  VQ_TRY(info.signature, string_arg(entry, "signature"));
  VQ_TRY(auto notes, optional_string_arg(manifest, "notes"));
  VQ_TRY(auto date, optional_string_arg(manifest, "pub_date"));
  info.notes = notes.value_or("");
  info.date = date.value_or("");
  // Set only after every field has been read, so a manifest with something missing leaves the
  // earlier pending update alone.
  pending_ = info;
  // A package fetched earlier belongs to the earlier signature and must not be paired with the new
  // one.
  package_.reset();
  return std::optional<UpdateInfo>{std::move(info)};
}

// Holds the lock during the whole transfer, so install() waits for it to finish. The package stays
// in memory and is not verified here. A failed transfer leaves any earlier package as it was.
Status Updater::download() {
  std::lock_guard lock(mutex_);
  if (!pending_) return fail("no update to download: check first");
  VQ_TRY(auto response, get(pending_->url));
  package_ = std::move(response.body);
  return ok();
}

Status Updater::install() {
  std::lock_guard lock(mutex_);
  if (!pending_ || !package_) return fail("no update downloaded");
  if (!key_) return fail("the updater has no public key");
  VQ_TRY(auto signature, minisign::parse_signature(pending_->signature));
  // Must come before the write: the target is not touched unless the signature matches the
  // downloaded bytes.
  VQ_CHECK(minisign::verify(*key_, signature, *package_));
  VQ_TRY(auto path, target());
  struct stat info {};
  mode_t mode = 0755;
  // Keeps the permissions of the file being replaced and masks out the file type bits: 0100755
  // becomes 0755. Without an existing file the default 0755 makes the new one executable.
  if (::stat(path.c_str(), &info) == 0) mode = info.st_mode & 07777;
  VQ_CHECK(platform::write_file_atomic(path, *package_, mode));
  // Cleared only after a successful write, so a failed install can be tried again without a new
  // download.
  package_.reset();
  pending_.reset();
  return ok();
}

Result<Json> UpdaterFacility::invoke(std::string_view op, const Json&, const Caller&) {
  if (op == "check") {
    VQ_TRY(auto update, updater_->check());
    // Null covers both an updater that is not enabled and a program that is up to date.
    if (!update) return nullptr;
    return Json{{"version", update->version},
                {"currentVersion", update->current_version},
                {"body", update->notes},
                {"date", update->date}};
  }
  if (op == "download") {
    VQ_CHECK(updater_->download());
    return nullptr;
  }
  if (op == "install") {
    VQ_CHECK(updater_->install());
    return nullptr;
  }
  if (op == "download_and_install") {
    // The lock is released between the two steps. If a check() succeeds in that gap it clears the
    // package, and install() then fails instead of using it.
    VQ_CHECK(updater_->download());
    VQ_CHECK(updater_->install());
    return nullptr;
  }
  return unknown_op(op);
}

}  // namespace velquist::shell
