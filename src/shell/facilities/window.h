#pragma once
// "window": the main window's theme, background colour, maximize, properties, developer tools and
// plain text put on the clipboard {text, primary}. Serve mode has no window: every operation
// answers null.
#include <memory>

#include "shell/facilities/sync_facility.h"
#include "shell/host.h"

namespace velquist::shell {

class WindowFacility : public SyncFacility {
 public:
  explicit WindowFacility(std::shared_ptr<const Host> host) : host_(std::move(host)) {}
  std::string_view id() const override { return "window"; }

 protected:
  Result<Json> invoke(std::string_view op, const Json& args, const Caller& caller) override;

 private:
  std::shared_ptr<const Host> host_;
};

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};
// "#rgb", "#rrggbb", "#rrggbbaa", [r, g, b(, a)] or {red, green, blue(, alpha)}.
Result<Rgba> parse_color(const Json& color);

}  // namespace velquist::shell
