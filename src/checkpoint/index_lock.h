#pragma once
// The index lock a git left behind when it was killed in the middle of a step (with the app, whose
// children die with it): git never clears one itself, and every later step in that worktree fails.
#include <chrono>
#include <functional>
#include <string>

#include "git/runner.h"
#include "platform/result.h"

namespace velquist::checkpoint {

// Removes the worktree's index.lock when nobody can still hold it: no git process runs in that
// worktree and the lock is older than `min_age`. A lock that is gone already is no failure;
// otherwise the answer says why the lock stays.
Status clear_stale_index_lock(const std::string& worktree, std::chrono::milliseconds min_age);

// Runs `step`; when git refused it because of an index.lock, clears the lock as above and runs the
// step once more. Where the lock stays, `note` says why and git's refusal is the answer.
Result<git::GitOutput> run_clearing_stale_lock(const std::string& worktree, std::chrono::milliseconds min_age,
                                               const std::function<Result<git::GitOutput>()>& step,
                                               std::string& note);

}  // namespace velquist::checkpoint
