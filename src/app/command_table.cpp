/*
 * Binds command names to typed bodies in one constant table, finds a row by name and runs it. A
 * call goes from find_command to run_command, whose row.invoke reads the parameters in row order,
 * calls the body and encodes its outcome as JSON; a failed read or an exception comes back as an
 * error Result. The lookup index and the checks on the table are worked out by the compiler, so
 * the functions share only constant data. Lent objects come from the app handle's state and must
 * be registered there before a call.
 */
#include "app/command_table.h"

#include <algorithm>
#include <exception>

#include "agents/agent_processes.h"
#include "agents/identity_env.h"
#include "agents/message.h"
#include "agents/spawn.h"
#include "agents/terminal_agents.h"
#include "agents/transcript_reader.h"
#include "agents/tutor_folder.h"
#include "app/agent_commands.h"
#include "app/call_cancel.h"
#include "app/health.h"
#include "checkpoint/checkpoint_loop.h"
#include "checkpoint/checkpoint_manager.h"
#include "checkpoint/save_now.h"
#include "db/sql_registry.h"
#include "git/changes.h"
#include "git/history.h"
#include "git/merge.h"
#include "git/preflight.h"
#include "git/push.h"
#include "git/rebase.h"
#include "git/repo.h"
#include "git/stash.h"
#include "git/sync.h"
#include "hooks/builtin_git_commands.h"
#include "hooks/cleanup_registry.h"
#include "hooks/slash_commands.h"
#include "mcp/attachment_files.h"
#include "mcp/attachment_store.h"
#include "platform/log.h"
#include "processes/detection.h"
#include "processes/dev_server_processes.h"
#include "processes/preview_windows.h"
#include "processes/server.h"
#include "providers/bedrock.h"
#include "providers/cli_detection.h"
#include "providers/cli_install.h"
#include "providers/credential_validation.h"
#include "providers/key_validation.h"
#include "providers/login_files.h"
#include "providers/login_sets.h"
#include "providers/model_catalogue.h"
#include "providers/oauth_tokens.h"
#include "providers/openai_signin.h"
#include "pty/commands.h"
#include "pty/pty_manager.h"
#include "workspace/editor_settings.h"
#include "workspace/file_diff.h"
#include "workspace/file_search.h"
#include "workspace/naming.h"
#include "workspace/project_files.h"
#include "workspace/resources.h"
#include "workspace/stale_files.h"
#include "workspace/worktree.h"

namespace velquist::app {

namespace {

using enum Mode;
using agents::AgentProcesses;
using checkpoint::CheckpointManager;
using hooks::HookCleanupRegistry;
using mcp::AttachmentStore;
using processes::DevServerProcesses;
using pty::PtyManager;

// A record stands in for six separate arguments, which with the handle and the manager would make
// eight parameters, past kMaxParams. Fields are read in this order and the first failure stops the
// call, so only the earliest bad key is reported. The tuple needs static storage because
// request<>() takes it by reference as a template argument.
inline constexpr auto kPtyCommandRequest = std::tuple{
    field<&pty::PtyCommandRequest::session_key>("sessionKey"),
    field<&pty::PtyCommandRequest::program>("program"),
    field<&pty::PtyCommandRequest::args>("args"),
    field<&pty::PtyCommandRequest::cwd>("cwd"),
    field<&pty::PtyCommandRequest::cols>("cols"),
    field<&pty::PtyCommandRequest::rows>("rows"),
};

// Rows are grouped by the subsystem that owns the body; within a row the parameters stand in the
// order they are read (and in the body's parameter order).
constexpr std::array kCommands = {
    // Application shell
    command<&health_check>("health_check", Sync),
    command<&cancel_call>("cancel_call", Async, arg<Text>("cancelKey")),

    // Git operations
    command<&git::get_worktree_changes>("get_worktree_changes", Async, arg<Text>("worktreePath")),
    command<&git::diff_stats>("git_diff_stats", Async, arg<Text>("worktreePath")),
    command<&git::stage_file>("git_stage_file", Async, arg<Text>("worktreePath"), arg<Text>("filePath")),
    command<&git::stage_all>("git_stage_all", Async, arg<Text>("worktreePath")),
    command<&git::unstage_file>("git_unstage_file", Async, arg<Text>("worktreePath"), arg<Text>("filePath")),
    command<&git::commit_staged>("git_commit_staged", Async, arg<Text>("worktreePath"), arg<Text>("message")),
    command<&git::commit_files>("git_commit_files", Async, arg<Text>("worktreePath"), arg<Text>("hash")),
    command<&git::stash_push>("git_stash_push", Async, arg<Text>("worktreePath"), arg<Opt<Text>>("message")),
    command<&git::stash_pop>("git_stash_pop", Async, arg<Text>("worktreePath")),
    command<&git::stash_list>("git_stash_list", Async, arg<Text>("worktreePath")),
    command<&git::branch_history>("git_branch_history", Async, arg<Text>("projectPath"),
                                  arg<Text>("branchName")),
    command<&git::default_branch_history>("git_default_branch_history", Async, arg<Text>("projectPath"),
                                          arg<U32>("limit")),
    command<&git::main_commits_since_fork>("git_main_commits_since_fork", Async, arg<Text>("projectPath"),
                                           arg<Text>("branchName")),
    command<&git::branch_content_merged>("git_branch_content_merged", Async, arg<Text>("projectPath"),
                                         arg<Text>("branchName")),
    command<&git::merge_preflight>("git_merge_preflight", Async, arg<Text>("projectPath"),
                                   arg<Text>("worktreePath"), arg<Text>("branchName")),
    command<&git::check_git_repo>("check_git_repo", Sync, arg<Text>("path")),
    command<&git::init_git_repo>("init_git_repo", Async, arg<Text>("path")),
    command<&git::current_branch>("git_current_branch", Async, arg<Text>("path")),
    command<&git::head_hash>("git_head_hash", Async, arg<Text>("repoPath")),
    command<&git::changed_files_vs_main>("git_changed_files_vs_main", Async, arg<Text>("worktreePath")),
    command<&git::merge>("git_merge", Async, arg<Text>("projectPath"), arg<Text>("branchName"),
                         arg<Text>("worktreeSlug")),
    command<&git::squash_merge>("git_squash_merge", Async, arg<Text>("projectPath"), arg<Text>("branchName"),
                                arg<Text>("worktreeSlug"), arg<Text>("commitMessage")),
    command<&git::rebase_onto_main>("git_rebase_onto_main", Async, arg<Text>("worktreePath")),
    command<&git::rebase_abort>("git_rebase_abort", Async, arg<Text>("worktreePath")),
    command<&git::delete_branch>("git_delete_branch", Async, arg<Text>("projectPath"),
                                 arg<Text>("branchName"), arg<Opt<bool>>("onlyIfMerged")),
    command<&git::sync_working_dir>("git_sync_working_dir", Async, arg<Text>("projectPath")),
    command<&git::pull_main>("git_pull_main", Async, arg<Text>("projectPath")),
    command<&git::fetch_all>("git_fetch_all", Async, arg<Text>("projectPath")),
    command<&git::push_branch>("git_push_branch", Async, arg<Text>("projectPath"), arg<Text>("branchName")),
    command<&git::has_push_remote>("git_has_remote", Async, arg<Text>("projectPath")),

    // Workstream workspace
    command<&workspace::create_worktree>("create_worktree", Async, arg<Text>("projectPath"),
                                         arg<Text>("slug")),
    command<&workspace::reopen_worktree>("reopen_worktree", Async, arg<Text>("projectPath"),
                                         arg<Text>("slug"), arg<Text>("branchName")),
    command<&workspace::remove_worktree>("remove_worktree", Async, arg<Text>("projectPath"),
                                         arg<Text>("slug")),
    command<&workspace::generate_workstream_name>("generate_workstream_name", Async, arg<Text>("prompt")),
    command<&workspace::get_file_diff>("get_file_diff", Async, arg<Text>("worktreePath"),
                                       arg<Text>("filePath"), arg<Opt<Text>>("diffMode")),
    command<&workspace::get_file_baseline>("get_file_baseline", Async, arg<Text>("worktreePath"),
                                           arg<Text>("filePath")),
    command<&checkpoint::checkpoint_start>("checkpoint_start", Async, handle(), lent<CheckpointManager>(),
                                           sql()),
    command<&checkpoint::checkpoint_stop>("checkpoint_stop", Async, lent<CheckpointManager>()),
    command<&checkpoint::checkpoint_register_worktree>("checkpoint_register_worktree", Async,
                                                       arg<Text>("workstreamId"), arg<Text>("worktreePath"),
                                                       lent<CheckpointManager>()),
    command<&checkpoint::checkpoint_unregister_worktree>(
        "checkpoint_unregister_worktree", Async, arg<Text>("workstreamId"), lent<CheckpointManager>()),
    command<&workspace::scan_project_resources>(
        "scan_project_resources", Async, arg<Text>("projectPath"), arg<TextList>("knownWorktreePaths"),
        arg<TextList>("knownBranchNames"), lent<HookCleanupRegistry>(), lent<AttachmentStore>(), sql()),
    command<&workspace::clean_stale_file>("clean_stale_file", Async, arg<Text>("path")),
    command<&workspace::prune_worktrees>("git_prune_worktrees", Async, arg<Text>("projectPath")),
    command<&workspace::read_text_file>("read_text_file", Async, arg<Text>("path")),
    command<&workspace::write_text_file>("write_text_file", Async, arg<Text>("path"), arg<Text>("content")),
    // Sync rows: the walk runs on the synchronous-command thread, the reading on the task pool.
    command<&workspace::search_in_files>("search_in_files", Sync, arg<Text>("path"), arg<Text>("query"),
                                         arg<Opt<U64>>("maxResults"), handle()),
    command<&workspace::list_project_files>("list_project_files", Sync, arg<Text>("path")),
    command<&workspace::detect_editor_settings>("detect_editor_settings", Sync),

    // Terminals and dev servers
    command<&pty::pty_spawn>("pty_spawn", Async, arg<Text>("workstreamId"), arg<Text>("worktreePath"),
                             handle(), lent<PtyManager>()),
    command<&pty::pty_spawn_command>("pty_spawn_command", Async, request<kPtyCommandRequest>(), handle(),
                                     lent<PtyManager>()),
    command<&pty::pty_write>("pty_write", Async, arg<Text>("sessionId"), arg<Text>("data"),
                             lent<PtyManager>()),
    command<&pty::pty_resize>("pty_resize", Async, arg<Text>("sessionId"), arg<U16>("cols"), arg<U16>("rows"),
                              lent<PtyManager>()),
    command<&pty::pty_kill>("pty_kill", Async, arg<Text>("sessionId"), lent<PtyManager>()),
    command<&pty::pty_list_sessions>("pty_list_sessions", Async, lent<PtyManager>()),
    command<&pty::pty_scrollback>("pty_scrollback", Async, arg<Text>("sessionId"), lent<PtyManager>()),
    command<&processes::detect_dev_server>("detect_dev_server", Sync, arg<Text>("path")),
    command<&processes::start_dev_server>("start_dev_server", Async, arg<Text>("projectId"),
                                          arg<Text>("command"), arg<Text>("cwd"), handle(),
                                          lent<DevServerProcesses>()),
    command<&processes::stop_dev_server>("stop_dev_server", Async, arg<Text>("projectId"), handle(),
                                         lent<DevServerProcesses>()),
    command<&processes::set_error_monitoring>("set_error_monitoring", Async, arg<bool>("enabled"),
                                              lent<DevServerProcesses>()),
    command<&processes::get_dev_server_errors>("get_dev_server_errors", Async, arg<Opt<Text>>("projectId"),
                                               arg<Opt<Text>>("severity"), arg<Opt<I64>>("sinceMinutes"),
                                               lent<DevServerProcesses>()),
    command<&processes::open_preview_window>("open_preview_window", Async, arg<Text>("label"),
                                             arg<Text>("url"), arg<Text>("title"), handle()),
    command<&processes::close_preview_window>("close_preview_window", Async, arg<Text>("label"), handle()),

    // Agent sessions
    command<&spawn_agent>("spawn_agent", Async, request<kSpawnAgentRequest>(), handle(),
                          lent<AgentProcesses>(), lent<PtyManager>(), lent<HookCleanupRegistry>(),
                          lent<DevServerProcesses>()),
    command<&spawn_terminal_agent>("spawn_terminal_agent", Async, request<kSpawnTerminalAgentRequest>(),
                                   handle(), lent<PtyManager>(), sql()),
    command<&spawn_terminal_agent>("resume_terminal_agent", Async, request<kResumeTerminalAgentRequest>(),
                                   handle(), lent<PtyManager>(), sql()),
    command<&agents::kill_agent>("kill_agent", Async, arg<Text>("sessionId"), lent<AgentProcesses>(),
                                 lent<PtyManager>()),
    command<&agents::agent_send_message>("agent_send_message", Async, arg<Text>("ptySessionId"),
                                         arg<Text>("prompt"), arg<Attachments>("attachments"),
                                         arg<Opt<Text>>("agentCli"), lent<PtyManager>()),
    command<&agents::read_transcript_actions>("read_transcript_actions", Async, arg<Text>("cli"),
                                              arg<Text>("worktreePath"), arg<Text>("cliSessionId"),
                                              arg<U64>("offset")),
    command<&agents::resolve_identity_env>("resolve_identity_env", Async, arg<Text>("identityId"),
                                           arg<Text>("agentCli"), arg<Opt<Text>>("credentialId"), sql()),
    command<&agents::create_tutor_folder>("create_tutor_folder", Async),

    // Agent integration
    command<&hooks::cleanup_session_hooks>("cleanup_session_hooks", Async, arg<Text>("sessionId"),
                                           lent<HookCleanupRegistry>()),
    command<&hooks::discover_commands>("discover_commands", Async, arg<Text>("projectPath"),
                                       arg<Text>("agentCli")),
    command<&hooks::git_status_short>("git_status_short", Async, arg<Text>("worktreePath")),
    command<&checkpoint::git_checkpoint>("git_checkpoint", Async, arg<Text>("worktreePath"),
                                         arg<Opt<Text>>("message"), lent<CheckpointManager>()),
    command<&mcp::save_clipboard_image>("save_clipboard_image", Async, arg<Text>("workstreamId"),
                                        arg<Text>("data"), arg<Text>("extension")),
    command<&mcp::save_dropped_file>("save_dropped_file", Async, arg<Text>("workstreamId"), arg<Text>("data"),
                                     arg<Text>("filename")),
    command<&mcp::adopt_attachments>("adopt_attachments", Async, arg<Text>("workstreamId"),
                                     arg<TextList>("paths")),
    command<&mcp::cleanup_attachment_temps>("cleanup_attachment_temps", Async, arg<Text>("workstreamId")),
    command<&mcp::mcp_stage_attachments>("mcp_stage_attachments", Async, arg<Text>("workstreamId"),
                                         arg<Attachments>("attachments"), lent<AttachmentStore>()),
    command<&mcp::mcp_get_attachments>("mcp_get_attachments", Async, arg<Text>("workstreamId"),
                                       lent<AttachmentStore>()),
    command<&mcp::mcp_clear_attachments>("mcp_clear_attachments", Async, arg<Text>("workstreamId"),
                                         lent<AttachmentStore>()),

    // Providers and credentials
    command<&providers::detect_clis>("detect_clis", Sync),
    command<&providers::detect_claude_login>("detect_claude_login", Sync),
    command<&providers::detect_codex_login>("detect_codex_login", Sync),
    command<&providers::detect_cursor_login>("detect_cursor_login", Sync),
    command<&providers::detect_opencode_login>("detect_opencode_login", Sync),
    command<&providers::detect_aws_profiles>("detect_aws_profiles", Sync),
    command<&providers::detect_all_logins>("detect_all_logins", Sync),
    command<&providers::detect_login_from_config_dir>("detect_login_from_config_dir", Sync,
                                                      arg<Text>("path")),
    command<&providers::run_opencode_auth>("run_opencode_auth", Async),
    command<&providers::cursor_cli_login>("cursor_cli_login", Async),
    command<&providers::install_cli>("install_cli", Async, arg<Text>("name")),
    command<&providers::validate_api_key>("validate_api_key", Async, arg<Text>("provider"),
                                          arg<Text>("apiKey")),
    command<&providers::fetch_provider_models>("fetch_provider_models", Async, arg<Text>("provider"),
                                               arg<Opt<Text>>("apiKey"), arg<Opt<Text>>("awsProfile"),
                                               arg<Opt<Text>>("awsRegion")),
    command<&providers::list_bedrock_models>("list_bedrock_models", Async, arg<Text>("profileName"),
                                             arg<Text>("region")),
    command<&providers::validate_credential>("validate_credential", Async, arg<Text>("credentialId"), sql()),
    command<&providers::start_openai_oauth>("start_openai_oauth", Async),
    command<&providers::refresh_openai_token>("refresh_openai_token", Async, arg<Text>("refreshToken")),
};

// The array's length is deduced from its rows, so this count catches a row lost or doubled in an
// edit; adding one means changing it and a mode count below. A name need not match its body:
// git_has_remote runs git::has_push_remote, and spawn_terminal_agent and resume_terminal_agent
// share one body but read through different field lists.
static_assert(kCommands.size() == 100);

// The names ordered by (length, bytes), each with its row number, built and checked at compile
// time, and where each length's run starts. Lookup goes to the run of the name's length and
// binary-searches it, on this compact copy rather than the large rows.
struct IndexEntry {
  std::string_view name;
  // Position in kCommands, kept through the sort so that a match leads back to its row.
  std::uint8_t row = 0;
};

// Takes the byte length of the longest name, at present 30 for checkpoint_unregister_worktree. It
// sizes run_start and is the bound find_command checks first, so both follow the table when a
// longer name is added.
constexpr std::size_t longest_name() {
  std::size_t n = 0;
  for (const auto& row : kCommands) n = std::max(n, row.name.size());
  return n;
}

constexpr std::size_t kLongest = longest_name();

// With the present rows, one name has 8 bytes, three have 9 and two have 10, so run_start[8] is 0,
// run_start[9] is 1, run_start[10] is 4 and run_start[11] is 6. The 9-byte run is therefore
// entries 1 to 3: git_merge, pty_spawn, pty_write.
struct NameIndex {
  std::array<IndexEntry, kCommands.size()> entries{};
  // Lengths 0 to kLongest need kLongest + 1 starts, and one more slot closes the last run. For a
  // 30-byte name the lookup reads slots 30 and 31, and slot 31 holds the number of entries.
  std::array<std::uint8_t, kLongest + 2>
      run_start{};  // entries of length n: [run_start[n], run_start[n + 1])
};

// Fills the entries in row order, sorts them, rejects duplicates and then marks the runs. The
// duplicate check compares neighbours only and the run scan moves forward only, so both depend on
// the sort being done first.
constexpr NameIndex build_index() {
  // Covers the run starts too: the largest one equals the row count, which must also fit in a
  // byte.
  static_assert(kCommands.size() < 256, "row numbers are one byte");
  NameIndex index;
  auto& entries = index.entries;
  for (std::size_t i = 0; i < entries.size(); ++i) entries[i] = {kCommands[i].name, std::uint8_t(i)};
  // Within a run this leaves plain byte order, the same order find_command searches by; changing
  // one comparison without the other would make the binary search miss names.
  std::sort(entries.begin(), entries.end(), [](const IndexEntry& a, const IndexEntry& b) {
    return a.name.size() != b.name.size() ? a.name.size() < b.name.size() : a.name < b.name;
  });
  for (std::size_t i = 1; i < entries.size(); ++i) {
    // Equal names have equal length and bytes, so sorting puts them side by side. A throw can't be
    // part of a constant expression, so reaching it while kIndex is initialised stops the build.
    if (entries[i - 1].name == entries[i].name) throw "duplicate command name";
  }
  std::size_t at = 0;
  // Each slot gets the first entry whose length is at least n. A length no name has gets the same
  // start as the next length, hence an empty run; slots 0 to 8 are all 0 because the shortest
  // name, pty_kill, has 8 bytes. In the final pass n is kLongest + 1, so the scan runs to the end.
  for (std::size_t n = 0; n < index.run_start.size(); ++n) {
    while (at < entries.size() && entries[at].name.size() < n) ++at;
    index.run_start[n] = std::uint8_t(at);
  }
  return index;
}

// Being constexpr forces build_index to run in the compiler, which turns its duplicate check into
// a build error and leaves no start-up work or initialisation order to mind.
constexpr NameIndex kIndex = build_index();

constexpr std::size_t count_mode(Mode mode) {
  std::size_t n = 0;
  for (const auto& row : kCommands) n += row.mode == mode;
  return n;
}
// The two modes must add up to the 100 rows. Switching a row from Async to Sync leaves the total
// alone and would pass the size check, but fails here until both numbers are updated.
static_assert(count_mode(Sync) == 14 && count_mode(Async) == 86);

}  // namespace

// The span points at the constant array, so callers need neither copy nor lock it. Its order is
// that of the rows above, not that of the index.
std::span<const CommandRow> command_table() noexcept {
  return kCommands;
}

// Narrows by length, then binary-searches one run. For "pty_start", 9 bytes, the run is entries 1
// to 3; lower_bound stops at pty_write, the first name not below it, and comparing the names turns
// that near miss into null. An empty name gets an empty run and null too. A hit points into
// kCommands, so the caller may keep it but must not free it.
const CommandRow* find_command(std::string_view name) noexcept {
  // Must come before the indexing below: run_start has no slot past kLongest + 1, so a longer name
  // would read beyond the array. No row could match it anyway.
  if (name.size() > kLongest) return nullptr;
  const auto* first = kIndex.entries.begin() + kIndex.run_start[name.size()];
  const auto* last = kIndex.entries.begin() + kIndex.run_start[name.size() + 1];
  // Comparing bytes alone is enough, since the entries between first and last all have the length
  // of name.
  const auto* at = std::lower_bound(
      first, last, name, [](const IndexEntry& entry, std::string_view key) { return entry.name < key; });
  // The end test comes first because last may be one past the final entry, as it is for the
  // longest names, and must not be dereferenced.
  if (at == last || at->name != name) return nullptr;
  return &kCommands[at->row];
}

// Flattens the row to what the caller sends. pty_spawn_command names a request, a handle and a
// lent manager, and yields six entries, sessionKey to rows; search_in_files yields path, query and
// maxResults without its handle. The vector holds copies, but their keys still view the table's
// text.
std::vector<Param> CommandRow::arguments() const {
  std::vector<Param> out;
  for (const auto& param : parameters()) {
    // A request is not a JSON kind itself, so without this branch its fields would vanish from the
    // result. One level is enough: a field is described as an Arg, which is never a request.
    if (param.kind == ParamKind::Request) {
      const auto fields = param.request_fields();
      out.insert(out.end(), fields.begin(), fields.end());
    } else if (param.is_json()) {
      // Lent, Handle and Sql parameters match neither branch and are left out, since the back end
      // supplies them.
      out.push_back(param);
    }
  }
  return out;
}

// Asks with try_state where lent<T>() uses state, because this facility may be absent. extract
// passes a null pointer on without an error, so a body bound with sql() must take the shared_ptr
// and test it: a plain reference parameter would make pass() dereference null.
std::shared_ptr<db::SqlPoolRegistry> lend_sql_registry(const runtime::AppHandle& app) {
  return app.state->try_state<db::SqlPoolRegistry>();
}

bool is_command(std::string_view name) noexcept {
  return find_command(name) != nullptr;
}

// A bad argument or a body's own error Result passes through unchanged; only an exception is
// replaced by a general message. The row must carry an invoker, as those built by command<>() do:
// a default CommandRow has a null one, and calling that raises no exception for the handler to
// catch.
Result<Json> run_command(const CommandRow& row, const runtime::AppHandle& app,
                         const CallArgs& args) noexcept {
  try {
    // The row goes to its own invoker because the instantiation knows the body and the parameter
    // types but not the name and keys, which it reads from the row for lookups and messages.
    return row.invoke(row, app, args);
  } catch (...) {
    // A throwing body is a bug. The exception's text is not logged: it may carry an argument.
    platform::log("[velquist] command {} threw an exception", row.name);
  }
  // Formatting the message may allocate and so throw as well, for instance when the body ran out
  // of memory. The function is noexcept, so a second exception escaping from here would end the
  // process.
  try {
    return failf("Command {} failed unexpectedly", row.name);
  } catch (...) {
    // A default Error needs no formatting, at the price of telling the caller only that the call
    // failed.
    return std::unexpected(Error{});
  }
}

}  // namespace velquist::app
