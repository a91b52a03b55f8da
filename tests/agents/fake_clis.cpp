/*
 * Installs the fake CLIs into a fresh temporary folder and points the process environment at it.
 * The install runs on the first call of fake_root, which the registered test environment makes
 * before the tests and whose folder it deletes after them. From then on tests and fakes talk
 * through files: set_scenario writes what to play, fake_records reads what was started.
 */
#include "fake_clis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/process.h"

namespace velquist::agents::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

fs::path make_root() {
  std::string tmpl = (fs::temp_directory_path() / "velquist-agents-XXXXXX").string();
  // mkdtemp writes the final name into tmpl, so the string must be writable. A failure here or in
  // the script aborts the process, as no agent test could run.
  const char* made = ::mkdtemp(tmpl.data());
  if (made == nullptr) std::abort();
  const fs::path root = made;
  auto ran = platform::run_process(
      {.program = "sh",
       .args = {std::string(VELQUIST_FIXTURES_DIR) + "/install_fake_clis.sh", root.string()}});
  if (!ran || !ran->success()) std::abort();
  ::setenv("SHELL", (root / "login-shell").c_str(), 1);
  ::setenv("VELQUIST_FAKE_CLI_LOG", (root / "records").c_str(), 1);
  ::setenv("VELQUIST_FAKE_CLI_SCENARIO", (root / "scenario.json").c_str(), 1);
  return root;
}

class FakeCliEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { (void)fake_root(); }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(fake_root(), ec);
  }
};

// Before any test asks for the login shell's PATH.
[[maybe_unused]] auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new FakeCliEnvironment);

}  // namespace

const fs::path& fake_root() {
  static const fs::path root = make_root();
  return root;
}

fs::path fake_bin() {
  return fake_root() / "bin";
}

void set_scenario(const Json& scenario) {
  const fs::path file = fake_root() / "scenario.json";
  // The stream is a temporary, closed at the end of this statement; the rename then swaps the file
  // in whole, so a starting fake never reads half a scenario.
  std::ofstream(file.string() + ".tmp") << scenario.dump();
  fs::rename(file.string() + ".tmp", file);
}

std::vector<Json> fake_records(std::size_t count) {
  const auto until = std::chrono::steady_clock::now() + 30s;
  for (;;) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fake_root() / "records", ec)) {
      if (entry.path().extension() == ".json") files.push_back(entry.path());
    }
    // With a count of 0 the first scan answers at once. After 30 seconds the list may be shorter
    // than asked for, so callers check its size.
    if (files.size() >= count || std::chrono::steady_clock::now() > until) {
      // Names are <cli>-<start ns>-<pid>.json.
      auto started = [](const fs::path& p) {
        const std::string name = p.stem().string();
        // Searching from the right lets a CLI name contain dashes: "codex-1700-42" has its last
        // dashes at 5 and 10, which leaves "1700".
        const auto last = name.rfind('-');
        const auto prev = name.rfind('-', last - 1);
        return std::stoll(name.substr(prev + 1, last - prev - 1));
      };
      std::sort(files.begin(), files.end(), [&](auto& a, auto& b) { return started(a) < started(b); });
      std::vector<Json> out;
      for (const auto& file : files) {
        std::ifstream in(file);
        // Parsing without exceptions: a malformed record stays in the list as a discarded value.
        out.push_back(Json::parse(in, nullptr, false));
      }
      return out;
    }
    std::this_thread::sleep_for(20ms);
  }
}

void clear_fake_records() {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fake_root() / "records", ec)) fs::remove(entry.path(), ec);
}

}  // namespace velquist::agents::testing
