#pragma once
// The script both modes inject into the app's page before its own scripts. It defines
// window.__velquist = { mode, rendering, invoke(name, args), listen(event, handler),
// __dispatch(name, payload) }, where rendering ("hardware", "software" or "unknown") says whether
// the shell's web view draws on a GPU,
// takes over clicks on links meant for a new window (they open in the default application), and in
// serve mode answers the dialog facility's calls with a picker drawn in the page.
#include <array>
#include <string>
#include <string_view>

namespace velquist::shell {

// Commands whose answer is one text, as long as a whole file. Serve mode also answers them over a
// plain GET of kTextAnswerPath + name with the (string) arguments in the query, and its script
// sends them that way: a browser takes a long response body far faster than a WebSocket message
// of the same size, and parses no JSON for it. Only reads belong here: a GET must change nothing.
inline constexpr std::string_view kTextAnswerPath = "/__velquist/text/";
inline constexpr std::array<std::string_view, 2> kTextAnswerCommands = {"read_text_file",
                                                                        "get_file_baseline"};
bool answers_as_text(std::string_view name);

enum class Transport {
  WebSocket,  // serve mode: calls and events over ws(s)://<host>/bridge
  WebKit,     // window mode: calls through the "velquist" script-message handler with reply
};

std::string bridge_script(Transport transport, std::string_view rendering = "unknown");

}  // namespace velquist::shell
