#pragma once
// A temporary HOME whose path holds a double quote, a backslash, a blank and a single quote, and
// the golden files written for it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/files.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace velquist::hooks::testing {

class OddHomeTest : public ::testing::Test {
 protected:
  velquist::testing::TempHome temp_;
  std::filesystem::path home_ = make(temp_.root() / "my \"odd\\ it's home");
  velquist::testing::ScopedEnv env_{"HOME", home_.string()};

  static std::filesystem::path make(std::filesystem::path p) {
    std::filesystem::create_directories(p);
    return p;
  }

  // A golden file with "@ROOT@" standing for the temporary root (plain characters only).
  std::string golden(const std::string& name) const {
    auto text = platform::read_file(std::filesystem::path(VELQUIST_SOURCE_DIR) / "tests/hooks/golden" / name);
    EXPECT_TRUE(text) << name;
    std::string out = text ? *text : "";
    const std::string root = temp_.root().string();
    for (auto at = out.find("@ROOT@"); at != std::string::npos; at = out.find("@ROOT@", at + root.size()))
      out.replace(at, 6, root);
    return out;
  }
};

inline std::string read_text(const std::filesystem::path& p) {
  auto text = platform::read_file(p);
  EXPECT_TRUE(text) << p;
  return text ? *text : "";
}

}  // namespace velquist::hooks::testing
