#pragma once
// The script both modes inject into the app's page before its own scripts. It defines
// window.__velquist = { mode, rendering, invoke(name, args), listen(event, handler),
// __dispatch(name, payload) }, where rendering ("hardware", "software" or "unknown") says whether
// the shell's web view draws on a GPU,
// takes over clicks on links meant for a new window (they open in the default application), and in
// serve mode answers the dialog facility's calls with a picker drawn in the page.
#include <string>
#include <string_view>

namespace velquist::shell {

enum class Transport {
  WebSocket,  // serve mode: calls and events over ws(s)://<host>/bridge
  WebKit,     // window mode: calls through the "velquist" script-message handler with reply
};

std::string bridge_script(Transport transport, std::string_view rendering = "unknown");

}  // namespace velquist::shell
