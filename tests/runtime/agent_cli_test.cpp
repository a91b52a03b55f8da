// The shared table of agent CLIs: every row complete, every name read back to its own row, and
// nothing else read as a CLI.
#include "runtime/agent_cli.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

namespace velquist::runtime {
namespace {

TEST(AgentCliTable, EveryRowIsCompleteAndItsNameReadsBackToIt) {
  std::set<std::string_view> names, programs, folders;
  for (const auto& row : agent_cli_rows()) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(row.name.empty());
    EXPECT_TRUE(names.insert(row.name).second) << "name used twice";
    EXPECT_EQ(&agent_cli_row(row.cli), &row);
    EXPECT_EQ(find_agent_cli_row(row.name), &row);
    EXPECT_EQ(parse_agent_cli(row.name), row.cli);

    EXPECT_FALSE(row.programs[0].empty()) << "a CLI has a program";
    for (std::string_view program : row.programs) {
      if (program.empty()) continue;
      EXPECT_TRUE(programs.insert(program).second) << program << " belongs to two CLIs";
      EXPECT_EQ(program.find('/'), std::string_view::npos) << program << " is looked up on PATH";
    }
    // An npm row names its package; the other installers take none.
    EXPECT_EQ(row.install == InstallKind::Npm, !row.npm_package.empty()) << row.npm_package;

    const std::filesystem::path folder(row.command_folder);
    EXPECT_TRUE(!folder.empty() && folder.is_relative()) << row.command_folder;
    EXPECT_TRUE(folders.insert(row.command_folder).second) << row.command_folder << " read by two CLIs";
    EXPECT_NE(row.command_folder, ".velquist/commands") << "our own folder is read for every CLI";
  }
  EXPECT_EQ(names.size(), 4u);
}

TEST(AgentCliTable, OnlyExactNamesAreCliNames) {
  for (std::string_view name : {"Claude", "claude ", "cursor-agent", "agent", "", "velquist", "gemini"}) {
    SCOPED_TRACE(std::string("'") + std::string(name) + "'");
    EXPECT_EQ(find_agent_cli_row(name), nullptr);
    EXPECT_EQ(parse_agent_cli(name), std::nullopt);
  }
  EXPECT_EQ(parse_agent_cli(std::string_view("claude\0x", 8)), std::nullopt) << "a name with a NUL";
}

}  // namespace
}  // namespace velquist::runtime
