/*
 * Builds the script injected into the page as one string. The fixed pieces are embedded files
 * resolved while compiling; bridge_script joins them in order and writes between them the values
 * known only on the C++ side, which the pieces after them can then use. The list of text-answer
 * commands feeds both that script and answers_as_text, so the two agree on which commands take the
 * text path.
 */
#include "shell/page_script.h"

#include <algorithm>
#include <string_view>

#include "generated/page_script_files.h"

namespace velquist::shell {
namespace {

// The pieces in src/shell/page_script/, checked at compile time.
constexpr std::string_view piece(std::string_view name) {
  const auto* file = platform::find_embedded(kPageScriptFiles, name);
  // Reaching a throw is not allowed in a constant expression, so a missing file stops the build at
  // the constant that names it.
  if (file == nullptr) throw "a page script piece is missing";
  return file->bytes;
}

constexpr std::string_view kPrelude = piece("prelude.js");
constexpr std::string_view kWebKitTransport = piece("webkit_transport.js");
constexpr std::string_view kWebSocketTransport = piece("websocket_transport.js");
constexpr std::string_view kPagePicker = piece("page_picker.js");
constexpr std::string_view kNoPicker = piece("no_picker.js");
constexpr std::string_view kTail = piece("tail.js");

}  // namespace

bool answers_as_text(std::string_view name) {
  return std::ranges::find(kTextAnswerCommands, name) != kTextAnswerCommands.end();
}

// prelude, the rendering word, the mode's transport and dialogs, tail: one function expression.
std::string bridge_script(Transport transport, std::string_view rendering) {
  std::string out;
  // Only a size hint; the string still grows if the generated lines need more.
  out.reserve(kPrelude.size() + kWebSocketTransport.size() + kPagePicker.size() + kTail.size() + 40);
  out.append(kPrelude);
  // Only the three known words reach the script text.
  const std::string_view word = rendering == "hardware" || rendering == "software" ? rendering : "unknown";
  out.append("  var RENDERING = '").append(word).append("';\n");
  if (transport == Transport::WebSocket) {
    out.append("  var TEXT_PATH = '").append(kTextAnswerPath).append("';\n  var TEXT_ANSWERS = {");
    // Gives {'read_text_file': true, 'get_file_baseline': true, }, whose trailing comma JavaScript
    // accepts. Names go in unescaped, so none may contain a quote or backslash.
    for (auto name : kTextAnswerCommands) out.append("'").append(name).append("': true, ");
    out.append("};\n");
    out.append(kWebSocketTransport).append(kPagePicker);
  } else {
    out.append(kWebKitTransport).append(kNoPicker);
  }
  out.append(kTail);
  return out;
}

}  // namespace velquist::shell
