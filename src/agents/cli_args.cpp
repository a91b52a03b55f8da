#include "agents/cli_args.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "agents/cli_table.h"
#include "platform/child_env.h"

namespace velquist::agents {

namespace {

namespace fs = std::filesystem;

bool is_folder(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool is_image(const std::string& path) {
  const std::string ext_text = fs::path(path).extension().string();
  if (ext_text.size() < 2) return false;
  std::string ext = ext_text.substr(1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  static constexpr std::array<std::string_view, 7> kImages{"png", "jpg", "jpeg", "gif", "bmp", "svg", "webp"};
  return std::find(kImages.begin(), kImages.end(), ext) != kImages.end();
}

// A prompt that starts with "-" would be read as an option by CLIs that take it as a bare
// argument: a leading space keeps it a prompt and changes nothing the model reads.
std::string as_bare_prompt(std::string prompt) {
  if (prompt.starts_with('-')) prompt.insert(prompt.begin(), ' ');
  return prompt;
}

std::string joined(const std::vector<std::string>& items) {
  return fmt::format("{}", fmt::join(items, "\n"));
}

// Where the prompt goes: the given argument, or standard input when it is too long for one.
void place_prompt(CliCommand& out, std::string text, std::string_view stdin_marker) {
  if (text.size() > kMaxPromptArg) {
    if (!stdin_marker.empty()) out.args.emplace_back(stdin_marker);
    out.stdin_prompt = std::move(text);
    return;
  }
  out.prompt_arg = out.args.size();
  out.args.push_back(std::move(text));
}

}  // namespace

Result<CliCommand> claude_headless_args(const SpawnRequest& request, const std::optional<std::string>&) {
  const std::string& prompt = request.prompt;
  const auto& files = request.context_files;
  const auto refs = context_file_refs(files);
  std::string text = refs.empty() ? prompt : fmt::format("{}\n{}", joined(refs), prompt);
  // The prompt is plain text on the command line: no stream-json input, which keeps the CLI
  // reading its terminal for more turns after its result.
  CliCommand out{std::string(cli_row(AgentCli::Claude).programs()[0]), {"-p"}};
  place_prompt(out, as_bare_prompt(std::move(text)), "");
  out.args.insert(out.args.end(),
                  {"--output-format", "stream-json", "--verbose", "--dangerously-skip-permissions"});
  if (request.model) out.args.insert(out.args.end(), {"--model", *request.model});
  if (request.effort) out.args.insert(out.args.end(), {"--effort", *request.effort});
  if (request.continue_session) out.args.emplace_back("--continue");
  for (const auto& path : files) {
    if (is_folder(path)) out.args.insert(out.args.end(), {"--add-dir", path});
  }
  return out;
}

// Sandboxed writes would stop at the worktree, and its git folder lives in the main checkout:
// the agent could not commit. The other CLIs run headless with every permission too.
Result<CliCommand> codex_headless_args(const SpawnRequest& request,
                                       const std::optional<std::string>& conversation) {
  const std::string& prompt = request.prompt;
  const auto& files = request.context_files;
  CliCommand out{std::string(cli_row(AgentCli::Codex).programs()[0]), {"exec"}};
  const bool resume = request.continue_session;
  if (resume) {
    // Without a known thread, the newest one of this folder (a fresh one when there is none).
    out.args.emplace_back("resume");
    if (conversation) {
      out.args.push_back(*conversation);
    } else {
      out.args.emplace_back("--last");
    }
  }
  if (request.model) out.args.insert(out.args.end(), {"--model", *request.model});
  out.args.insert(out.args.end(),
                  {"--dangerously-bypass-approvals-and-sandbox", "--skip-git-repo-check", "--json"});
  std::vector<std::string> listed;
  for (const auto& path : files) {
    if (!is_folder(path) && is_image(path)) out.args.insert(out.args.end(), {"--image", path});
  }
  for (const auto& path : files) {
    if (is_folder(path)) {
      // A resumed thread keeps the folders it was given; resume takes no new ones.
      if (!resume) out.args.insert(out.args.end(), {"--add-dir", path});
    } else if (!is_image(path)) {
      listed.push_back(fmt::format("- {}", path));
    }
  }
  out.args.emplace_back("--");
  place_prompt(out,
               listed.empty()
                   ? prompt
                   : fmt::format("Read these attached files first:\n{}\n\n{}", joined(listed), prompt),
               "-");
  return out;
}

Result<CliCommand> cursor_headless_args(const SpawnRequest& request, const std::optional<std::string>&) {
  const std::string& prompt = request.prompt;
  const auto& files = request.context_files;
  CliCommand out{std::string(cli_row(AgentCli::Cursor).programs()[0]),
                 {"-p", "--output-format", "stream-json", "--force", "--trust", "--approve-mcps",
                  "--workspace", request.worktree_path}};
  if (request.model) out.args.insert(out.args.end(), {"--model", *request.model});
  if (request.continue_session) out.args.emplace_back("--continue");
  std::vector<std::string> refs, images;
  for (const auto& path : files) {
    if (is_folder(path)) continue;
    if (is_image(path)) {
      images.push_back(fmt::format("(attached image: {})", path));
    } else {
      refs.push_back(fmt::format("@{}", path));
    }
  }
  std::vector<std::string> parts;
  if (!refs.empty()) parts.push_back(joined(refs));
  if (!images.empty()) parts.push_back(joined(images));
  parts.push_back(prompt);
  out.prompt_arg = out.args.size();
  out.args.push_back(as_bare_prompt(joined(parts)));
  // This CLI reads its prompt from the command line only.
  if (out.args.back().size() > kMaxPromptArg) {
    return failf("Prompt too long for {}: {} bytes, the limit is {} bytes", request.agent_cli,
                 out.args.back().size(), kMaxPromptArg);
  }
  return out;
}

Result<CliCommand> opencode_headless_args(const SpawnRequest& request,
                                          const std::optional<std::string>& conversation) {
  const auto& model = request.model;
  CliCommand out{std::string(cli_row(AgentCli::Opencode).programs()[0]),
                 {"run", "--format", "json", "--thinking"}};
  if (request.continue_session && conversation) out.args.insert(out.args.end(), {"--session", *conversation});
  if (model && model->find('/') != std::string::npos) out.args.insert(out.args.end(), {"--model", *model});
  for (const auto& path : request.context_files) out.args.insert(out.args.end(), {"--file", path});
  // opencode joins the words of its command line with spaces and wraps every one holding a space
  // in double quotes, so a prompt given as one argument reaches the model quoted. What it reads
  // on its standard input it takes as it is. Without any text it refuses to run at all.
  const bool files_only =
      !request.context_files.empty() && request.prompt.find_first_not_of(" \t\r\n") == std::string::npos;
  out.stdin_prompt = files_only ? std::string(kFilesOnlyPrompt) : request.prompt;
  return out;
}

bool is_agent_cli(const std::string& name) {
  return find_cli_row(name) != nullptr;
}

std::vector<std::string> context_file_refs(const std::vector<std::string>& context_files) {
  std::vector<std::string> refs;
  for (const auto& path : context_files) {
    if (!is_folder(path)) refs.push_back(fmt::format("@{}", path));
  }
  return refs;
}

Result<CliCommand> build_headless_args(const SpawnRequest& request,
                                       const std::optional<std::string>& conversation) {
  const CliRow* row = find_cli_row(request.agent_cli);
  if (!row) return failf("Unsupported agent CLI: {}", request.agent_cli);
  return row->headless(request, conversation);
}

namespace {

constexpr const char* kCodexModelMigrations =
    R"(notice.model_migrations={"gpt-5.5"="gpt-6-sol","gpt-5.6-sol"="gpt-6-sol",)"
    R"("gpt-5.6-terra"="gpt-6-sol","gpt-5.6-luna"="gpt-6-luna"})";

// A TOML basic string: codex reads "-c" values as TOML.
std::string toml_string(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\u{:04X}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

std::vector<std::string> claude_terminal_args(const std::string&, const std::optional<std::string>& model,
                                              const std::optional<std::string>& cli_session_id) {
  // The interactive program as it is: the user and agent_send_message type into its screen.
  std::vector<std::string> args;
  if (cli_session_id) args.insert(args.end(), {"--resume", *cli_session_id});
  if (model) args.insert(args.end(), {"--model", *model});
  return args;
}

std::vector<std::string> codex_terminal_args(const std::string& worktree_path,
                                             const std::optional<std::string>& model,
                                             const std::optional<std::string>& cli_session_id) {
  std::vector<std::string> args;
  if (cli_session_id) args.insert(args.end(), {"resume", *cli_session_id});
  args.insert(args.end(), {"-C", worktree_path});
  if (model) args.insert(args.end(), {"-m", *model});
  // No shared background server, which would outlive the session, and no first-run dialogs
  // to swallow the first keys: "Trust this folder?" (the whole table is given, as codex splits
  // dotted keys at every "." and worktree paths have dots) and the model upgrade announcement
  // (marked as answered for every upgrade codex 0.177's model catalog offers).
  args.insert(args.end(),
              {"--no-daemon", "-c",
               fmt::format("projects={{{}={{trust_level=\"trusted\"}}}}", toml_string(worktree_path)), "-c",
               kCodexModelMigrations});
  return args;
}

std::vector<std::string> cursor_terminal_args(const std::string& worktree_path,
                                              const std::optional<std::string>& model,
                                              const std::optional<std::string>& cli_session_id) {
  std::vector<std::string> args;
  if (cli_session_id) args.emplace_back("--continue");
  args.insert(args.end(), {"--workspace", worktree_path});
  if (model) args.insert(args.end(), {"--model", *model});
  return args;
}

std::vector<std::string> opencode_terminal_args(const std::string&, const std::optional<std::string>& model,
                                                const std::optional<std::string>& cli_session_id) {
  std::vector<std::string> args;
  if (cli_session_id) args.insert(args.end(), {"--session", *cli_session_id});
  if (model && model->find('/') != std::string::npos) args.insert(args.end(), {"--model", *model});
  return args;
}

std::vector<std::string> build_terminal_args(const std::string& agent_cli, const std::string& worktree_path,
                                             const std::optional<std::string>& model,
                                             const std::optional<std::string>& cli_session_id) {
  const CliRow* row = find_cli_row(agent_cli);
  return row ? row->terminal(worktree_path, model, cli_session_id) : std::vector<std::string>{};
}

Result<std::string> find_cli_program(const std::string& agent_cli) {
  const CliRow* row = find_cli_row(agent_cli);
  return row ? find_cli_program(*row) : platform::find_in_shell_path(agent_cli);
}

Result<std::string> find_cli_program(const CliRow& cli) {
  Result<std::string> found = fail("no program");
  for (std::string_view program : cli.programs()) {
    if (program.empty()) continue;
    found = platform::find_in_shell_path(std::string(program));
    if (found) return found;
  }
  return found;
}

}  // namespace velquist::agents
