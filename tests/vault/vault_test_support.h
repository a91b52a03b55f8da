#pragma once
// Helpers shared by the vault and store tests.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "platform/json.h"
#include "platform/result.h"
#include "shell/bridge.h"
#include "support/scoped_env.h"

namespace velquist::testing {

inline std::string file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline unsigned file_mode(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Calls a facility operation and returns what it answered (the facilities answer in the call).
inline Result<Json> call_op(shell::Facility& facility, std::string_view op, Json args = Json::object()) {
  std::optional<Result<Json>> answer;
  int replies = 0;
  shell::Caller caller{shell::PageKind::App, "velquist://app", "main"};
  facility.call(op, args, caller, [&](Result<Json> r) {
    ++replies;
    answer = std::move(r);
  });
  EXPECT_EQ(replies, 1) << "op " << op << " must reply exactly once";
  return answer.value_or(fail("no reply"));
}

}  // namespace velquist::testing
