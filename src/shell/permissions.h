#pragma once
// The facility operations the application's own page may call, as "facility|op". This is the one
// list: the router checks against it and nothing else grants an operation. Pages of any other
// origin get none of them.
#include <functional>
#include <set>
#include <string>

namespace velquist::shell {

using Grants = std::set<std::string, std::less<>>;

// "dialog|browse" is listed for serve mode's own file picker; the dialog facility refuses it
// when there is a window.
Grants granted_operations();

}  // namespace velquist::shell
