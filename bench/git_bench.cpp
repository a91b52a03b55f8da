// The git commands of the change, review and merge views, side by side with the limit: a shell
// script that runs the very git processes the command ran (recorded once through a logging
// "git" on the PATH), one after another. Reported per repository size as ours/script.
//
// Sizes: 50 and 5,000 files always; 50,000 files too when VELQUIST_BENCH_LARGE=1 (generating
// that repository and its worktree takes about a minute on a loaded machine).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/command_table.h"
#include "app/dispatcher.h"
#include "app/managed_state.h"
#include "bench_home.h"
#include "bench_stats.h"
#include "platform/process.h"

namespace {

using namespace velquist;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bench::median;

constexpr const char* kBranch = "velquist/bench";

struct BenchEnvironment : bench::BenchHome {
  BenchEnvironment() : BenchHome("git") {}
};

BenchEnvironment& environment() {
  static BenchEnvironment env;
  return env;
}

void git(const fs::path& cwd, std::vector<std::string> args) {
  platform::ProcessSpec launch;
  launch.program = "git";
  launch.args = std::move(args);
  launch.cwd = cwd;
  auto done = platform::run_process(launch);
  if (!done || !done->success()) {
    std::fprintf(stderr, "git %s failed: %s\n", launch.args.front().c_str(),
                 done ? done->err.c_str() : done.error().message.c_str());
    std::abort();
  }
}

void write_file(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

// A project of `files` small text files on main, an origin whose HEAD names main, and a
// workstream worktree with a few commits, uncommitted edits and untracked files.
struct BenchRepo {
  fs::path project, worktree;
};

BenchRepo make_repo(int files) {
  const fs::path base = environment().root / ("repo-" + std::to_string(files));
  BenchRepo repo{base / "project", base / "ws"};
  if (fs::exists(repo.worktree)) return repo;
  fs::create_directories(repo.project);
  git(repo.project, {"init", "-q", "-b", "main"});
  std::string content;
  for (int line = 0; line < 20; ++line) content += "line " + std::to_string(line) + " of some source text\n";
  for (int i = 0; i < files; ++i) {
    write_file(repo.project / ("dir" + std::to_string(i / 500)) / ("file" + std::to_string(i) + ".txt"),
               content + std::to_string(i) + "\n");
  }
  git(repo.project, {"add", "-A"});
  git(repo.project, {"commit", "-q", "-m", "generated"});
  git(repo.project, {"update-ref", "refs/remotes/origin/main", "HEAD"});
  git(repo.project, {"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/main"});
  git(repo.project, {"worktree", "add", "-q", "-b", kBranch, repo.worktree.string()});
  for (int c = 0; c < 3; ++c) {
    write_file(repo.worktree / "dir0" / ("file" + std::to_string(c) + ".txt"), content + "changed\n");
    write_file(repo.worktree / ("new" + std::to_string(c) + ".txt"), content);
    git(repo.worktree, {"add", "-A"});
    git(repo.worktree, {"commit", "-q", "-m", "work " + std::to_string(c)});
  }
  write_file(repo.worktree / "dir0" / "file5.txt", "uncommitted\n");
  for (int u = 0; u < 3; ++u) write_file(repo.worktree / ("untracked" + std::to_string(u) + ".txt"), content);
  // Main moves on after the fork.
  write_file(repo.project / "later.txt", content);
  git(repo.project, {"add", "later.txt"});
  git(repo.project, {"commit", "-q", "-m", "later"});
  return repo;
}

runtime::AppHandle managed_app() {
  runtime::AppHandle app;
  (void)app::register_managed_state(*app.state);
  return app;
}

app::Dispatcher& dispatcher() {
  static app::Dispatcher instance(managed_app());
  return instance;
}

Result<Json> dispatch(const std::string& name, const Json& args) {
  std::promise<Result<Json>> answer;
  auto future = answer.get_future();
  dispatcher().dispatch_command(
      app::CommandCall{name, args, [&answer](Result<Json> r) { answer.set_value(std::move(r)); }});
  return future.get();
}

std::string shell_quoted(const std::string& arg) {
  std::string out = "'";
  for (char c : arg) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs the command once with a logging "git" first on the PATH, and turns every git process it
// started into one line of a shell script, in the same folder with the same arguments.
fs::path record_script(const std::string& name, const Json& args) {
  const fs::path root = environment().root;
  const fs::path log = root / (name + ".log");
  const fs::path script = root / (name + "-" + std::to_string(std::hash<std::string>{}(args.dump())) + ".sh");
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  const auto real_git = platform::find_program("git", path);
  if (!real_git) std::abort();
  fs::create_directories(root / "wrap");
  const fs::path wrapper = root / "wrap" / "git";
  std::ofstream(wrapper) << "#!/bin/sh\n{ printf '%s\\0' \"$PWD\" \"$#\" \"$@\"; } >> "
                         << shell_quoted(log.string()) << "\nexec " << shell_quoted(real_git->string())
                         << " \"$@\"\n";
  fs::permissions(wrapper, fs::perms::owner_all);
  fs::remove(log);
  ::setenv("PATH", ((root / "wrap").string() + ":" + path).c_str(), 1);
  auto r = dispatch(name, args);
  ::setenv("PATH", path.c_str(), 1);
  if (!r) {
    std::fprintf(stderr, "%s failed: %s\n", name.c_str(), r.error().message.c_str());
    std::abort();
  }
  std::ifstream in(log, std::ios::binary);
  std::vector<std::string> fields;
  for (std::string field; std::getline(in, field, '\0');) fields.push_back(field);
  std::ofstream out(script);
  for (std::size_t i = 0; i + 1 < fields.size();) {
    const std::string& cwd = fields[i];
    const std::size_t argc = std::stoul(fields[i + 1]);
    out << "cd " << shell_quoted(cwd) << " && git";
    for (std::size_t a = 0; a < argc && i + 2 + a < fields.size(); ++a)
      out << ' ' << shell_quoted(fields[i + 2 + a]);
    out << "\n";
    i += 2 + argc;
  }
  return script;
}

void run_script(const fs::path& script) {
  platform::ProcessSpec launch;
  launch.program = "/bin/sh";
  launch.args = {script.string()};
  auto done = platform::run_process(launch);
  benchmark::DoNotOptimize(done);
}

enum class Which { Changes, DiffStats, BranchHistory, Preflight };

void BM_GitCommand(benchmark::State& state) {
  const int files = int(state.range(1));
  if (files > 5000 && std::getenv("VELQUIST_BENCH_LARGE") == nullptr) {
    state.SkipWithError("50,000 files only with VELQUIST_BENCH_LARGE=1");
    return;
  }
  const BenchRepo repo = make_repo(files);
  std::string name;
  Json args;
  switch (Which(state.range(0))) {
    case Which::Changes:
      name = "get_worktree_changes", args = {{"worktreePath", repo.worktree.string()}};
      break;
    case Which::DiffStats:
      name = "git_diff_stats", args = {{"worktreePath", repo.worktree.string()}};
      break;
    case Which::BranchHistory:
      name = "git_branch_history", args = {{"projectPath", repo.project.string()}, {"branchName", kBranch}};
      break;
    case Which::Preflight:
      name = "git_merge_preflight", args = {{"projectPath", repo.project.string()},
                                            {"worktreePath", repo.worktree.string()},
                                            {"branchName", kBranch}};
      break;
  }
  state.SetLabel(name);
  const fs::path script = record_script(name, args);
  // Warm the file-system caches for both sides.
  (void)dispatch(name, args);
  run_script(script);

  // Each iteration runs both sides back to back, so a load spike of the machine hits both; the
  // ratio is taken of the medians.
  std::vector<double> ours, limit;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto r = dispatch(name, args);
    const auto t1 = Clock::now();
    run_script(script);
    const auto t2 = Clock::now();
    benchmark::DoNotOptimize(r);
    ours.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    limit.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    state.SetIterationTime(ours.back() / 1000.0);
  }
  state.counters["ours_ms"] = median(ours);
  state.counters["git_ms"] = median(limit);
  state.counters["ratio"] = median(ours) / median(limit);
}

BENCHMARK(BM_GitCommand)
    ->ArgNames({"command", "files"})
    ->ArgsProduct({{0, 1, 2, 3}, {50, 5000, 50000}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace
