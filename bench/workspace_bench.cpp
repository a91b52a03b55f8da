// The workspace commands side by side with the tools that mark their limit, on a generated
// project of 50,000 files with ignore files at several levels:
//   list_project_files    vs  git ls-files -co --exclude-standard
//   search_in_files       vs  rg -i -F with the same depth, size and extension limits, with the
//                             page cache warm and cold (each file's pages dropped with
//                             POSIX_FADV_DONTNEED before each side), and whether the hit sets agree
//   a checkpoint round    vs  git add -A && git commit, with 10,000 changed files
//   scan_project_resources vs  the git children it cannot do without, one after the other, with
//                             400 known worktrees and 4 orphan worktrees and branches
// Each iteration runs both sides back to back; the ratio is taken of the medians.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/command_table.h"
#include "app/dispatcher.h"
#include "app/managed_state.h"
#include "bench_home.h"
#include "bench_stats.h"
#include "checkpoint/checkpoint_loop.h"
#include "checkpoint/checkpoint_manager.h"
#include "git/auto_save_message.h"
#include "platform/process.h"

namespace {

using namespace velquist;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bench::median;

// Multiplied out, 50 x 10 x 100 gives the 50,000 numbered source files. The ignore files, build
// output and other extras that project() writes come on top of these.
constexpr int kTopFolders = 50, kSubFolders = 10, kFilesPerFolder = 100;  // 50,000 listed files
constexpr int kChangedFiles = 10'000;
// Each entry becomes one exclusion glob in rg_command(). The list has to match the extensions
// search_in_files passes over, or the two hit sets drift apart.
constexpr const char* kSkipped[] = {"gz",  "br",   "so",   "png",  "jpg",  "gif",   "ico",
                                    "svg", "ttf",  "eot",  "zip",  "tar",  "exe",   "dll",
                                    "pdf", "jpeg", "webp", "woff", "lock", "woff2", "dylib"};

struct BenchEnvironment : bench::BenchHome {
  BenchEnvironment() : BenchHome("workspace") {}
};

// Built at the first call and kept until the process exits, so the benchmarks share one root and
// each makes its own folder below it.
BenchEnvironment& environment() {
  static BenchEnvironment env;
  return env;
}

// Runs one child to its end and hands back what it wrote. argv must hold at least the program
// name. A launch that fails or an exit code above 1 ends the whole benchmark, since a side that
// broke early would otherwise be timed as a fast one.
platform::ProcessOutput run(const fs::path& cwd, std::vector<std::string> argv) {
  platform::ProcessSpec launch;
  launch.program = argv.front();
  launch.args.assign(argv.begin() + 1, argv.end());
  launch.cwd = cwd;
  auto done = platform::run_process(launch);
  if (!done || done->exit_code > 1) {  // rg answers 1 for "no match"
    std::fprintf(stderr, "%s failed: %s\n", argv.front().c_str(),
                 done ? done->err.c_str() : done.error().message.c_str());
    std::abort();
  }
  return std::move(*done);
}

// The folder must exist already, as ofstream creates none. The temporary stream closes at the end
// of the statement, so the content is handed over before the next step or child process looks at
// the file.
void write_file(const fs::path& file, const std::string& content) {
  std::ofstream(file, std::ios::binary) << content;
}

// Twelve lines that carry the file's number, so no two sources are alike. Every tenth file has one
// hit, on its eighth line: 5,000 hits over the 50,000 sources. The capital N, the lower-case
// needles elsewhere and the upper-case query make the search depend on ignoring case.
std::string text_of(int n) {
  std::string text;
  for (int line = 0; line < 12; ++line) {
    text += "line " + std::to_string(line) + " of file " + std::to_string(n);
    if (line == 7 && n % 10 == 0) text += " with a Needle in it";
    text += '\n';
  }
  return text;
}

// The project: tracked sources, ignore files at three levels (with a negation), ignored build
// output and logs, a .ignore file, hidden folders and a few skipped binaries.
struct Project {
  fs::path root;
  std::vector<fs::path> all_files;
};

// Generated on the first call, which the benchmarks make before their timed loops. The needles a
// search should find are the 5,000 in the sources and the 50 in the generated-keep.txt files; the
// others sit behind an ignore rule, a hidden folder or a skipped extension, so a side that misses
// one of these rules shows up as a difference in the hit sets.
const Project& project() {
  static Project p = [] {
    Project made;
    made.root = environment().root / "project";
    fs::create_directories(made.root);
    run(made.root, {"git", "init", "-q", "-b", "main"});
    write_file(made.root / ".gitignore", "*.log\nbuild/\n");
    int n = 0;
    for (int t = 0; t < kTopFolders; ++t) {
      const auto top = made.root / ("pkg" + std::to_string(t));
      fs::create_directories(top / "build");
      // The order of the two patterns matters: the last match wins in a gitignore file, so the
      // negation brings generated-keep.txt back only because it comes second.
      write_file(top / ".gitignore", "generated-*\n!generated-keep.txt\n");
      // rg obeys .ignore and git does not. In these 10 of the 50 folders scratch/notes.txt is
      // therefore tracked and listed by git, yet left out by rg.
      if (t % 5 == 0) write_file(top / ".ignore", "scratch/\n");
      for (int b = 0; b < 20; ++b) write_file(top / "build" / ("out" + std::to_string(b) + ".o"), "obj");
      write_file(top / "generated-1.txt", "generated needle\n");
      write_file(top / "generated-keep.txt", "kept needle\n");
      fs::create_directories(top / ".cache");
      write_file(top / ".cache" / "c.txt", "hidden needle\n");
      for (int s = 0; s < kSubFolders; ++s) {
        const auto sub = top / ("mod" + std::to_string(s)) / "src";
        fs::create_directories(sub);
        for (int f = 0; f < kFilesPerFolder; ++f)
          write_file(sub / ("file" + std::to_string(f) + ".txt"), text_of(n++));
        write_file(sub / "debug.log", "log needle\n");
        // Plain text under a binary's name: only the extension rule keeps this needle out of the
        // results.
        write_file(sub / "icon.png", "png needle\n");
      }
      if (t % 5 == 0) {
        fs::create_directories(top / "scratch");
        write_file(top / "scratch" / "notes.txt", "scratch needle\n");
      }
    }
    // Staged after the whole tree is written, so git applies the ignore files and the ignored
    // output stays untracked.
    run(made.root, {"git", "add", "-A"});
    run(made.root, {"git", "commit", "-q", "-m", "project"});
    // Ignored files are collected too, so the cold runs drop the pages of whatever either side may
    // open. The slashes around .git keep the .gitignore files in the list.
    for (const auto& entry : fs::recursive_directory_iterator(made.root)) {
      if (entry.is_regular_file() && entry.path().string().find("/.git/") == std::string::npos)
        made.all_files.push_back(entry.path());
    }
    return made;
  }();
  return p;
}

// Length 0 reaches to the end of the file. Only file contents are dropped; directory entries and
// inodes stay cached, so "cold" here means cold contents. A file that can't be opened is passed
// over.
void drop_page_cache(const std::vector<fs::path>& files) {
  for (const auto& file : files) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

// The managed state is registered before the dispatcher is built on the app. The dispatcher is
// declared after the app, so it is destroyed first.
struct Commands {
  runtime::AppHandle app;
  std::unique_ptr<app::Dispatcher> dispatcher;
  Commands() {
    if (!app::register_managed_state(*app.state)) std::abort();
    dispatcher = std::make_unique<app::Dispatcher>(app);
  }
  // Turns the callback-style dispatch into a blocking call, so a timing covers the way through the
  // dispatcher as well as the command. The callback holds a reference to the local promise; get()
  // waits for the answer, whether it comes during dispatch_command or later. A command that
  // answers with an error ends the benchmark.
  Json call(const std::string& name, Json args) {
    std::promise<Result<Json>> answer;
    auto future = answer.get_future();
    dispatcher->dispatch_command(
        app::CommandCall{name, std::move(args), [&](Result<Json> r) { answer.set_value(std::move(r)); }});
    auto r = future.get();
    if (!r) {
      std::fprintf(stderr, "%s failed: %s\n", name.c_str(), r.error().message.c_str());
      std::abort();
    }
    return std::move(*r);
  }
};

Commands& commands() {
  static Commands c;
  return c;
}

// Times both sides in each iteration and reports the medians as counters. A ratio below 1 means
// ours is faster: 30 ms against 60 ms gives 0.5.
template <class Ours, class Limit>
void side_by_side(benchmark::State& state, Ours ours_side, Limit limit_side, const char* limit_name,
                  const std::function<void()>& before_each = {}) {
  std::vector<double> ours, limit;
  const auto timed = [&](const auto& side) {
    // Runs ahead of the clock, once for each side and so twice per iteration; its cost is in
    // neither timing.
    if (before_each) before_each();
    const auto t0 = Clock::now();
    side();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  };
  bool ours_first = true;
  for (auto _ : state) {
    // Sides take turns at going first, so neither always meets what the other left behind.
    if (ours_first) {
      ours.push_back(timed(ours_side));
      limit.push_back(timed(limit_side));
    } else {
      limit.push_back(timed(limit_side));
      ours.push_back(timed(ours_side));
    }
    ours_first = !ours_first;
    // The library takes seconds, and gets our side only. The other side's time appears just in the
    // counters.
    state.SetIterationTime(ours.back() / 1000.0);
  }
  state.counters["ours_ms"] = median(ours);
  state.counters[std::string(limit_name) + "_ms"] = median(limit);
  state.counters["ratio"] = median(ours) / median(limit);
}

void BM_ListProjectFiles(benchmark::State& state) {
  const auto& p = project();
  const Json args{{"path", p.root.string()}};
  // An untimed first call supplies the count for the label and leaves the one-time set-up outside
  // the loop.
  const auto listed = commands().call("list_project_files", args);
  state.SetLabel(std::to_string(listed.size()) + " files");
  side_by_side(
      state, [&] { benchmark::DoNotOptimize(commands().call("list_project_files", args)); },
      [&] {
        benchmark::DoNotOptimize(run(p.root, {"git", "ls-files", "-co", "--exclude-standard"}));
      },
      "git");
}

std::vector<std::string> rg_command() {
  // The output options fix each line as path:number:text, the form rg_hits() takes apart, and
  // --no-config keeps a user's own rg settings from changing it.
  std::vector<std::string> argv = {"rg",
                                   "--no-config",
                                   "-i",
                                   "-F",
                                   "-n",
                                   "--no-heading",
                                   "--with-filename",
                                   "--color",
                                   "never",
                                   "--max-depth",
                                   "8",
                                   "--max-filesize",
                                   "1000000"};
  for (const char* ext : kSkipped) {
    argv.push_back("--iglob");
    argv.push_back(std::string("!*.") + ext);
  }
  // No path follows the pattern, so rg searches the folder it is started in and prints names
  // relative to the project root.
  argv.push_back("needle");
  return argv;
}

std::set<std::pair<std::string, std::uint64_t>> rg_hits(const std::string& out) {
  std::set<std::pair<std::string, std::uint64_t>> hits;
  std::string_view rest = out;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const auto line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const auto first = line.find(':');
    const auto second = line.find(':', first + 1);
    hits.insert({std::string(line.substr(0, first)),
                 std::stoull(std::string(line.substr(first + 1, second - first - 1)))});
  }
  return hits;
}

void BM_SearchInFiles(benchmark::State& state) {
  const bool cold = state.range(0) == 1;
  const auto& p = project();
  // The limit on results lies far above the hits in the project, so our side is not cut short
  // while rg prints everything.
  const Json args{{"path", p.root.string()}, {"query", "NEEDLE"}, {"maxResults", 10'000'000}};
  std::set<std::pair<std::string, std::uint64_t>> ours_hits;
  const auto found = commands().call("search_in_files", args);
  if (!found.is_array()) std::fprintf(stderr, "search answered %s\n", found.dump().substr(0, 300).c_str());
  for (const auto& h : found)
    ours_hits.insert({h["file"].get<std::string>(), h["line"].get<std::uint64_t>()});
  const auto theirs = rg_hits(run(p.root, rg_command()).out);
  // The comparison is made once, before timing. A difference is shown in the label and doesn't
  // stop the run.
  state.SetLabel(std::string(cold ? "cold" : "warm") + ", " + std::to_string(ours_hits.size()) + " hits, " +
                 (ours_hits == theirs ? "hit sets equal" : "HIT SETS DIFFER"));
  std::function<void()> before;
  if (cold) before = [&] { drop_page_cache(p.all_files); };
  side_by_side(
      state, [&] { benchmark::DoNotOptimize(commands().call("search_in_files", args)); },
      [&] { benchmark::DoNotOptimize(run(p.root, rg_command())); }, "rg", before);
}

// A worktree with 10,000 tracked files, all changed again before each side runs.
void BM_CheckpointRound(benchmark::State& state) {
  const auto root = environment().root / "checkpoint";
  // The repository outlives one call of this function, so a repeated run goes on with it instead
  // of setting it up again.
  static bool made = false;
  if (!made) {
    fs::create_directories(root);
    run(root, {"git", "init", "-q", "-b", "main"});
    // Every round leaves 10,000 loose objects: an automatic gc detached by one side's commit would
    // run into the other side's timing.
    run(root, {"git", "config", "gc.auto", "0"});
    for (int i = 0; i < kChangedFiles; ++i) {
      if (i % 100 == 0) fs::create_directories(root / ("d" + std::to_string(i / 100)));
      write_file(root / ("d" + std::to_string(i / 100)) / ("f" + std::to_string(i) + ".txt"), text_of(i));
    }
    run(root, {"git", "add", "-A"});
    run(root, {"git", "commit", "-q", "-m", "start"});
    made = true;
  }
  int round = 0;
  // The round number makes the contents differ from the last commit; with the same text again, git
  // would find nothing to commit. It rises before each side: in the first iteration ours meets
  // round 1 and git round 2.
  const auto change_all = [&] {
    ++round;
    for (int i = 0; i < kChangedFiles; ++i)
      write_file(root / ("d" + std::to_string(i / 100)) / ("f" + std::to_string(i) + ".txt"),
                 text_of(i) + "round " + std::to_string(round) + "\n");
  };
  auto& c = commands();
  auto manager = c.app.state->state<checkpoint::CheckpointManager>();
  // Replaces the manager's list, so that a round has this one worktree to deal with.
  manager->state.with([&](checkpoint::CheckpointState& s) { s.worktrees = {{"bench", root.string()}}; });
  const std::string message = git::auto_save_message();
  side_by_side(
      state,
      [&] {
        // With one worktree registered and all its files changed, the answer has to be 1. Anything
        // else would mean timing a round that didn't do the work.
        if (checkpoint::run_checkpoint_round(c.app, *manager, nullptr) != 1) std::abort();
      },
      [&] {
        // The message travels as the argument $0 and not inside the script, so quotes or dollar
        // signs in it are not read by the shell.
        run(root, {"sh", "-c", "git add -A && git commit -q -m \"$0\"", message});
      },
      "git", change_all);
}

// A project whose workstreams own 400 worktree folders, with 4 worktrees and their branches left
// behind. Known folders cost a path comparison each; orphans cost git children.
void BM_ScanResources(benchmark::State& state) {
  constexpr int kKnown = 400, kOrphans = 4;
  const auto root = environment().root / "resources";
  const auto worktrees = root / ".velquist" / "worktrees";
  static Json known = Json::array();
  // The filled list doubles as the mark that the folders exist; a later call reuses both.
  if (known.empty()) {
    fs::create_directories(worktrees);
    run(root, {"git", "init", "-q", "-b", "main"});
    write_file(root / "a.txt", "a\n");
    run(root, {"git", "add", "-A"});
    run(root, {"git", "commit", "-q", "-m", "start"});
    for (int i = 0; i < kKnown; ++i) {
      const auto folder = worktrees / ("known-" + std::to_string(i));
      fs::create_directories(folder);
      // Spelled as a caller might: with a trailing separator.
      known.push_back(folder.string() + "/");
    }
    // These are real git worktrees, each on its own branch. They need the commit above, as "main"
    // must exist to branch from. Their paths are left out of the known list and no branch name is
    // passed as known, which makes them orphans to the scan.
    for (int i = 0; i < kOrphans; ++i) {
      const std::string slug = "left-" + std::to_string(i);
      run(root,
          {"git", "worktree", "add", "-q", "-b", "velquist/" + slug, (worktrees / slug).string(), "main"});
    }
  }
  const Json args{
      {"projectPath", root.string()}, {"knownWorktreePaths", known}, {"knownBranchNames", Json::array()}};
  const auto first = commands().call("scan_project_resources", args);
  // Checked before timing: a scan that overlooked an orphan would start fewer children and look
  // faster than it is.
  if (first["orphanWorktrees"].size() != kOrphans || first["orphanBranches"].size() != kOrphans) {
    std::fprintf(stderr, "scan answered %s\n", first.dump().substr(0, 300).c_str());
    std::abort();
  }
  side_by_side(
      state, [&] { benchmark::DoNotOptimize(commands().call("scan_project_resources", args)); },
      [&] {
        // Two children for the project and three for each orphan: 2 + 4 x 3 = 14 process starts
        // per iteration.
        run(root, {"git", "rev-parse", "--verify", "refs/heads/main"});
        run(root, {"git", "branch", "--list", "velquist/*", "--format=%(refname:short)"});
        for (int i = 0; i < kOrphans; ++i) {
          const std::string slug = "left-" + std::to_string(i);
          run(worktrees / slug, {"git", "status", "--porcelain"});
          run(root, {"git", "rev-list", "--count", "main..velquist/" + slug});
          run(root, {"git", "log", "-1", "--format=%s%n%aI", "velquist/" + slug, "--"});
        }
      },
      "git");
}

// Manual time makes the library use what side_by_side() reports, not the whole loop body with both
// sides and the preparation. The fixed count keeps it from choosing the number of iterations
// itself.
BENCHMARK(BM_ListProjectFiles)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_SearchInFiles)
    ->ArgName("cold")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(9);
// Fewer iterations than the others, as each one rewrites the 10,000 files twice: 7 x 2 x 10,000 =
// 140,000 writes in all.
BENCHMARK(BM_CheckpointRound)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(BM_ScanResources)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace
