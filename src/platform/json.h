#pragma once
// One JSON type for the whole program: insertion-ordered, so records keep the key order
// their owners give them.
#include <nlohmann/json.hpp>

namespace velquist {
using Json = nlohmann::ordered_json;
}
