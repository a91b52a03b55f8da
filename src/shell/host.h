#pragma once
// What the facilities need of the host that runs the event loop: the main window (window mode
// only), native dialogs (window mode only) and process control. Serve mode has no window and
// no native dialogs: those pointers stay null and the facilities answer accordingly.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"

namespace velquist::shell {

class WindowControls {
 public:
  virtual ~WindowControls() = default;
  // theme: "light", "dark" or nullopt (follow the system).
  virtual Status set_theme(std::optional<std::string> theme) = 0;
  virtual Status set_background_color(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) = 0;
  virtual Status toggle_maximize() = 0;
  // A record of the main window's properties (size, position, scale factor, flags, title, theme).
  virtual Result<Json> properties() = 0;
  virtual Status toggle_devtools() = 0;
  // Puts plain text on the clipboard, or on the PRIMARY selection (what a middle click pastes).
  // The page's own copy leaves WebKit's private entry there instead of text other programs read.
  virtual Status write_clipboard(const std::string& text, bool primary) = 0;
};

// Options and answers follow the front end's dialog calls: open {directory, multiple, defaultPath,
// title, filters}, save {defaultPath, title, filters}, message/ask/confirm {message, title, kind}.
class DialogProvider {
 public:
  virtual ~DialogProvider() = default;
  // Answers null (cancelled), a path, or a list of paths. `done` may run on any thread.
  virtual void open(const Json& options, std::function<void(Result<Json>)> done) = 0;
  virtual void save(const Json& options, std::function<void(Result<Json>)> done) = 0;
  // kind: "message" answers null; "ask"/"confirm" answer a boolean.
  virtual void message(std::string_view kind, const Json& options,
                       std::function<void(Result<Json>)> done) = 0;
};

class ProcessControl {
 public:
  virtual ~ProcessControl() = default;
  // Ends the event loop; the exit handler runs, then the process exits with `code`.
  virtual void exit(int code) = 0;
  // Ends the event loop like exit(0), then starts the program again with the same arguments.
  virtual void restart() = 0;
};

// Filled by the host before the first page loads; facilities read it at call time.
struct Host {
  WindowControls* window = nullptr;
  DialogProvider* dialogs = nullptr;
  ProcessControl* process = nullptr;
  bool serve_mode = false;
};

}  // namespace velquist::shell
