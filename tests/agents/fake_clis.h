#pragma once
// The fake agent CLIs on a fake login shell, installed once per test process (the login
// shell's PATH is resolved once per process), plus helpers to play scenarios and read records.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/json.h"

namespace velquist::agents::testing {

// Where the fakes live in this process: bin/, records/, login-shell.
const std::filesystem::path& fake_root();
std::filesystem::path fake_bin();

// Writes `scenario` ({"runs": [...]}) where the fakes read it; empty runs play the defaults.
void set_scenario(const Json& scenario);
// One run for every start: {"runs": [run]}.
inline void set_run(Json run) {
  set_scenario(Json{{"runs", Json::array({std::move(run)})}});
}

// Every start recorded so far, oldest first; waits until `count` are there (or the limit).
std::vector<Json> fake_records(std::size_t count = 0);
// Removes the records (between cases of one test).
void clear_fake_records();

}  // namespace velquist::agents::testing
