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

namespace velquist::testing {

// Sets (or unsets, with nullopt) one environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

inline std::string file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline unsigned file_mode(const std::filesystem::path& p) {
  struct stat st{};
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
