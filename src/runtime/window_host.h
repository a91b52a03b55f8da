#pragma once
// What the back end may ask of the desktop shell's windows. The shell implements it (a GTK
// window in window mode, nothing in serve mode); the rest of the system never sees GTK.
#include <string>

#include "platform/result.h"

namespace velquist::runtime {

struct WebviewWindowSpec {
  std::string label;
  std::string url;  // an external URL; pages of such windows get no grants
  std::string title;
  double width = 1200;
  double height = 800;
};

class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual bool has_window(const std::string& label) = 0;
  // The same request as the shell's own window close.
  virtual Status close_window(const std::string& label) = 0;
  virtual Status open_webview_window(const WebviewWindowSpec& wanted) = 0;
};

}  // namespace velquist::runtime
