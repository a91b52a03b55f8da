#pragma once
// The script both modes inject into the app's page before its own scripts. It defines
// window.__velquist = { mode, invoke(name, args), listen(event, handler), __dispatch(name, payload) },
// takes over clicks on links meant for a new window (they open in the default application), and in
// serve mode answers the dialog facility's calls with a picker drawn in the page.
#include <string>

namespace velquist::shell {

enum class Transport {
  WebSocket,  // serve mode: calls and events over ws(s)://<host>/bridge
  WebKit,     // window mode: calls through the "velquist" script-message handler with reply
};

std::string bridge_script(Transport transport);

}  // namespace velquist::shell
