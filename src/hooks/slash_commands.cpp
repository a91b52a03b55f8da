/*
 * Collects a project's slash commands by scanning the folders of the named CLI and of velquist
 * itself, then turning Markdown files into templates with a name and description. The folder list
 * fixes the scan order, parsing drops files it cannot use, and a final sort puts velquist's
 * entries in front. State is local to a call, so each discovery reads the disk afresh.
 */
#include "hooks/slash_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/utf8.h"
#include "runtime/agent_cli.h"

namespace velquist::hooks {

namespace {

namespace fs = std::filesystem;
using platform::trim;

struct CommandFolder {
  fs::path path;
  std::string source;
};

// A name without a row reads our own folders only.
std::vector<CommandFolder> command_folders(const fs::path& project, const fs::path& home,
                                           const runtime::AgentCliRow* cli) {
  // Order matters: the project folder precedes the home folder of the same source, and the stable
  // sort later keeps that order for equal names.
  std::vector<CommandFolder> folders;
  if (cli) {
    const std::string source(cli->name);
    folders.push_back({project / cli->command_folder, source});
    if (cli->command_folders == runtime::CommandFolders::ProjectAndHome)
      folders.push_back({home / cli->command_folder, source});
  }
  folders.push_back({project / ".velquist/commands", "velquist"});
  folders.push_back({home / ".velquist/commands", "velquist"});
  return folders;
}

// The first line without its line end.
std::string_view first_line(std::string_view text) {
  // Without a newline, find gives npos and substr keeps the whole text. "# Title\r\nBody" gives "#
  // Title".
  auto line = text.substr(0, text.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// Scans line by line and the first matching key wins. "\nname: x\ndescription: Fix bugs\n" gives
// "Fix bugs"; front matter without the key gives an empty description.
std::string description_from_front_matter(std::string_view front) {
  constexpr std::string_view kKey = "description:";
  while (true) {
    const auto end = front.find('\n');
    auto line = trim(front.substr(0, end));
    if (line.starts_with(kKey)) return std::string(trim(line.substr(kKey.size())));
    if (end == std::string_view::npos) return {};
    front.remove_prefix(end + 1);
  }
}

}  // namespace

Json to_json(const SlashCommand& c) {
  return Json{{"name", c.name},
              {"source", c.source},
              {"description", c.description},
              {"template", c.template_text},
              {"hasArgs", c.has_args}};
}

std::optional<SlashCommand> parse_command_file(const fs::path& file, const std::string& source) {
  auto content = platform::read_file(file);
  if (!content || !platform::is_valid_utf8(*content)) return std::nullopt;
  if (!file.has_filename()) return std::nullopt;

  SlashCommand command;
  command.name = platform::utf8_lossy(file.stem().native());
  command.source = source;
  const auto text = trim(*content);
  std::optional<std::size_t> close;
  if (text.starts_with("---")) {
    // The search starts at 3 so that the opening marker is not taken for the closing one. Without
    // a closing marker the whole text is the template.
    if (auto at = text.find("---", 3); at != std::string_view::npos) close = at;
  }
  if (close) {
    command.template_text = std::string(trim(text.substr(*close + 3)));
    command.description = description_from_front_matter(text.substr(3, *close - 3));
  } else {
    command.template_text = std::string(text);
    auto line = trim(first_line(text));
    // "## Fix it" loses two characters and trims to "Fix it". For "###" the search gives npos,
    // which min turns into the length 3, leaving an empty description.
    line.remove_prefix(std::min(line.find_first_not_of('#'), line.size()));
    command.description = std::string(trim(line));
  }
  command.has_args = command.template_text.find("$ARGUMENTS") != std::string::npos;
  return command;
}

Result<std::vector<SlashCommand>> discover_commands(const std::string& project_path,
                                                    const std::string& agent_cli) {
  auto home = platform::home_dir();
  if (!home) return fail("Cannot determine home directory");
  std::vector<SlashCommand> found;
  const runtime::AgentCliRow* cli = runtime::find_agent_cli_row(agent_cli);
  for (const auto& folder : command_folders(project_path, *home, cli)) {
    std::error_code ec;
    // A missing folder is normal and skipped, while an existing one that cannot be opened fails
    // the whole call.
    if (!fs::is_directory(folder.path, ec)) continue;
    fs::directory_iterator it(folder.path, ec);
    if (ec) return failf("Cannot read {}: {}", folder.path.string(), ec.message());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;  // the listing itself broke off: keep what was read
      const auto& path = it->path();
      if (path.extension() != ".md") continue;
      if (auto command = parse_command_file(path, folder.source)) found.push_back(std::move(*command));
    }
  }
  std::stable_sort(found.begin(), found.end(), [](const SlashCommand& a, const SlashCommand& b) {
    const bool a_own = a.source == "velquist", b_own = b.source == "velquist";
    if (a_own != b_own) return a_own;
    // Sources other than velquist are ordered among themselves by name alone.
    return a.name < b.name;
  });
  return found;
}

}  // namespace velquist::hooks
