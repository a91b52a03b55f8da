#pragma once
// The answer of git_merge, git_squash_merge, git_pull_main and git_fetch_all.
#include <string>

#include "platform/json.h"

namespace velquist::git {

struct GitOpResult {
  bool success = false;
  std::string message;
};

inline Json to_json(const GitOpResult& result) {
  Json out = Json::object();
  out["success"] = result.success;
  out["message"] = result.message;
  return out;
}

}  // namespace velquist::git
