#pragma once
// A list of records as a JSON array, each item written by its own to_json.
#include <vector>

#include "platform/json.h"

namespace velquist::git {

template <class T>
Json list_json(const std::vector<T>& items) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(to_json(item));
  return out;
}

}  // namespace velquist::git
