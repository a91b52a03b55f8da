/*
 * Carries out the page's window operations by checking their JSON arguments and passing them to
 * the host's WindowControls. The operation name is checked first, then whether a window exists,
 * then the arguments, so an unknown name is an error even without a window, while bad arguments go
 * unnoticed there. Colours in several notations are reduced to one Rgba by parse_color before they
 * reach the window.
 */
#include "shell/facilities/window.h"

#include <cctype>

namespace velquist::shell {

namespace {
// Fractions, strings and out-of-range numbers are refused rather than rounded or clamped.
Result<std::uint8_t> channel(const Json& value) {
  if (!value.is_number_integer() || value.get<int>() < 0 || value.get<int>() > 255) {
    return fail("invalid args `color`: channels are integers 0 to 255");
  }
  return static_cast<std::uint8_t>(value.get<int>());
}
}  // namespace

Result<Rgba> parse_color(const Json& color) {
  Rgba out;
  if (color.is_string()) {
    std::string hex = color.get<std::string>();
    if (!hex.starts_with('#')) return fail("invalid args `color`: expected #rrggbb");
    hex.erase(0, 1);
    // Each short digit is doubled, so "1af" becomes "11aaff".
    if (hex.size() == 3) hex = {hex[0], hex[0], hex[1], hex[1], hex[2], hex[2]};
    if ((hex.size() != 6 && hex.size() != 8) ||
        !std::all_of(hex.begin(), hex.end(), [](unsigned char c) { return std::isxdigit(c); })) {
      return fail("invalid args `color`: expected #rrggbb");
    }
    // The digits were checked above, so stoi cannot throw here. "11aaff80" yields 17, 170, 255 and
    // 128; six digits give alpha 255.
    auto at = [&](size_t i) { return static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)); };
    out = {at(0), at(2), at(4), hex.size() == 8 ? at(6) : std::uint8_t{255}};
    return out;
  }
  if (color.is_array() && (color.size() == 3 || color.size() == 4)) {
    VQ_TRY(out.r, channel(color[0]));
    VQ_TRY(out.g, channel(color[1]));
    VQ_TRY(out.b, channel(color[2]));
    // With three elements, alpha keeps its default of 255.
    if (color.size() == 4) {
      VQ_TRY(out.a, channel(color[3]));
    }
    return out;
  }
  if (color.is_object() && color.contains("red") && color.contains("green") && color.contains("blue")) {
    VQ_TRY(out.r, channel(color["red"]));
    VQ_TRY(out.g, channel(color["green"]));
    VQ_TRY(out.b, channel(color["blue"]));
    if (color.contains("alpha")) {
      VQ_TRY(out.a, channel(color["alpha"]));
    }
    return out;
  }
  return fail("invalid args `color`: expected a colour");
}

Result<Json> WindowFacility::invoke(std::string_view op, const Json& args, const Caller&) {
  if (op != "set_theme" && op != "set_background_color" && op != "toggle_maximize" && op != "properties" &&
      op != "toggle_devtools" && op != "write_clipboard") {
    return unknown_op(op);
  }
  WindowControls* window = host_->window;
  if (!window) return nullptr;
  if (op == "set_theme") {
    VQ_TRY(auto theme, optional_string_arg(args, "theme"));
    // An absent theme is accepted and passed on as an empty optional.
    if (theme && *theme != "light" && *theme != "dark") return failf("unknown theme: {}", *theme);
    VQ_CHECK(window->set_theme(theme));
    return nullptr;
  }
  if (op == "set_background_color") {
    // A missing colour becomes a JSON null, which parse_color refuses with its general message.
    const Json color = args.is_object() && args.contains("color") ? args["color"] : Json();
    VQ_TRY(auto rgba, parse_color(color));
    VQ_CHECK(window->set_background_color(rgba.r, rgba.g, rgba.b, rgba.a));
    return nullptr;
  }
  if (op == "toggle_maximize") {
    VQ_CHECK(window->toggle_maximize());
    return nullptr;
  }
  if (op == "write_clipboard") {
    VQ_TRY(auto text, string_arg(args, "text"));
    VQ_TRY(auto primary, bool_arg(args, "primary", false));
    VQ_CHECK(window->write_clipboard(text, primary));
    return nullptr;
  }
  if (op == "toggle_devtools") {
    VQ_CHECK(window->toggle_devtools());
    return nullptr;
  }
  // Only "properties" gets this far. A new operation needs both an entry in the list at the top
  // and a branch above this line.
  return window->properties();
}

}  // namespace velquist::shell
