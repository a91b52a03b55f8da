// git_diff_stats with many untracked files, against an independent limit: one `git diff
// --numstat` against the default branch plus one pass over the untracked files (listed by git,
// read and counted here). The way the command used to count (one no-index git diff per file)
// runs beside it, so one run shows before and after. Printed per count of untracked files as
// ratios to the limit.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_home.h"
#include "git/changes.h"
#include "platform/process.h"

namespace {

using namespace velquist;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct BenchRoot : bench::BenchHome {
  BenchRoot() : BenchHome("diffstats") {}
};

BenchRoot& bench_root() {
  static BenchRoot root;
  return root;
}

platform::ProcessOutput git(const fs::path& cwd, std::vector<std::string> args) {
  platform::ProcessSpec launch{.program = "git", .args = std::move(args), .cwd = cwd};
  auto done = platform::run_process(launch);
  if (!done) std::abort();
  return *done;
}

void write_file(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

// 200 tracked files, a few edits, and `untracked` new files of 20 lines in a few folders.
fs::path make_repo(int untracked) {
  const fs::path repo = bench_root().root / ("repo-" + std::to_string(untracked));
  if (fs::exists(repo)) return repo;
  std::string content;
  for (int line = 0; line < 20; ++line) content += "line " + std::to_string(line) + " of some source text\n";
  fs::create_directories(repo);
  git(repo, {"init", "-q", "-b", "main"});
  for (int i = 0; i < 200; ++i) write_file(repo / "src" / ("file" + std::to_string(i) + ".txt"), content);
  git(repo, {"add", "-A"});
  git(repo, {"commit", "-q", "-m", "base"});
  git(repo, {"update-ref", "refs/remotes/origin/main", "HEAD"});
  git(repo, {"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/main"});
  for (int i = 0; i < 3; ++i)
    write_file(repo / "src" / ("file" + std::to_string(i) + ".txt"), content + "more\n");
  for (int i = 0; i < untracked; ++i)
    write_file(repo / "build" / std::to_string(i % 10) / ("out" + std::to_string(i) + ".txt"), content);
  return repo;
}

std::size_t count_lines(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[65536];
  std::size_t lines = 0;
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) lines += std::count(buf, buf + n, '\n');
  ::close(fd);
  return lines;
}

std::vector<std::string> untracked_paths(const fs::path& repo) {
  auto listed = git(repo, {"ls-files", "--others", "--exclude-standard", "-z"});
  std::vector<std::string> paths;
  std::size_t start = 0;
  for (std::size_t end; (end = listed.out.find('\0', start)) != std::string::npos; start = end + 1)
    paths.push_back(listed.out.substr(start, end - start));
  return paths;
}

// The limit: raw git for the tracked files, one pass of our own over the untracked ones.
std::size_t limit_once(const fs::path& repo) {
  std::size_t lines = git(repo, {"diff", "--numstat", "main"}).out.size();
  for (const auto& path : untracked_paths(repo)) lines += count_lines(repo / path);
  return lines;
}

// The former way: the same listings, then one no-index diff per untracked file.
std::size_t per_file_processes_once(const fs::path& repo) {
  std::size_t n = git(repo, {"diff", "--numstat", "-z", "main"}).out.size();
  n += git(repo, {"diff", "--name-status", "-z", "main"}).out.size();
  for (const auto& path : untracked_paths(repo))
    n += git(repo, {"diff", "--no-index", "--numstat", "--", "/dev/null", path}).out.size();
  return n;
}

template <class F>
double best_seconds(F&& run, int rounds) {
  double best = 1e9;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(run());
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

void BM_DiffStatsUntracked(benchmark::State& state) {
  const int untracked = static_cast<int>(state.range(0));
  const fs::path repo = make_repo(untracked);
  auto ours = git::diff_stats(repo.string());
  if (!ours || ours->files.size() != static_cast<std::size_t>(untracked) + 3) {
    state.SkipWithError("diff_stats answered the wrong files");
    return;
  }
  double limit = 0, now = 0, before = 0;
  const int rounds = untracked >= 1000 ? 3 : 7;
  for (auto _ : state) {
    // Interleaved, best of each: load on a shared machine weighs on all three alike.
    limit = best_seconds([&] { return limit_once(repo); }, rounds);
    now = best_seconds([&] { return git::diff_stats(repo.string())->files.size(); }, rounds);
    before = best_seconds([&] { return per_file_processes_once(repo); }, untracked >= 1000 ? 1 : 3);
  }
  state.counters["limit_ms"] = limit * 1e3;
  state.counters["ours_ms"] = now * 1e3;
  state.counters["per_file_ms"] = before * 1e3;
  state.counters["ours_ratio"] = now / limit;
  state.counters["per_file_ratio"] = before / limit;
}
BENCHMARK(BM_DiffStatsUntracked)->Arg(10)->Arg(100)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
