// The window's native start-up screen: the theme it is painted in, that it looks like WebKit's own
// drawing of the front end's start-up screen, and that the page takes over from it.
#include "shell/gtk/startup_screen.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "app/dispatcher.h"
#include "platform/paths.h"
#include "shell/assets.h"
#include "shell/bridge.h"
#include "shell/gtk/window_app.h"
#include "shell/page_script.h"
#include "support/temp_home.h"
#include "virtual_display.h"
#include "x_tools.h"

namespace velquist::shell::gtk {
// It sits in the theme's own namespace because GoogleTest finds PrintTo by argument-dependent
// lookup; a failed comparison then shows the theme's name instead of raw bytes.
void PrintTo(StartupTheme theme, std::ostream* out) {
  *out << theme_name(theme);
}
}  // namespace velquist::shell::gtk

namespace velquist::shell {
namespace {

using namespace std::chrono_literals;
using gtk::StartupTheme;
using velquist::testing::grab_screen;
using velquist::testing::run_with_checker;
using velquist::testing::Screen;
using velquist::testing::wait_until;

constexpr int kWidth = 1400, kHeight = 900;  // the main window's size

// An output stream does not create directories, so the parents are made first. Opening the file
// this way empties it, so a second call replaces the earlier text.
void write_file(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// Puts a look on disk where the window tests need it, so they call this before they build the
// WindowApp. The doubled braces are literal JSON braces, and the accent is padded to six digits:
// 0x3dd68c is written as "#3dd68c", and 0x00ff00 would keep its leading zeros.
void store_look(const char* theme, std::uint32_t accent) {
  write_file(platform::app_data_dir() / "settings.json",
             fmt::format(R"({{"settings":{{"navWidth":240,"theme":"{}","accentColor":"#{:06x}"}}}})", theme,
                         accent));
}

TEST(StoredLook, TakesTheThemeAndAccentFromTheSettingsAndLeavesTheRestToTheDefaults) {
  velquist::testing::TempDir dir;
  const auto file = dir.path() / "settings.json";
  constexpr auto kDefault = gtk::kDefaultAccent;
  struct Case {
    const char* text;  // null: no file
    std::optional<StartupTheme> theme;
    std::uint32_t accent;
  };
  // The theme and the accent are judged separately, so one bad value does not spoil the other:
  // "system" gives no theme while "#3dd68c" beside it still counts. An accent needs the # and
  // exactly six hex digits, in either case; five digits or a trailing g fall back to the default.
  // JSON that is cut short gives nothing, even though its theme could be read by eye.
  const Case cases[] = {
      {nullptr, std::nullopt, kDefault},
      {R"({"settings":{"theme":"light"}})", StartupTheme::Light, kDefault},
      {R"({"settings":{"accentColor":"#FF8800","theme":"dark"},"other":1})", StartupTheme::Dark, 0xff8800},
      {R"({"settings":{"theme":"system","accentColor":"#3dd68c"}})", std::nullopt, 0x3dd68c},
      {R"({"settings":{"theme":"sepia","accentColor":"red"}})", std::nullopt, kDefault},
      {R"({"settings":{"theme":1,"accentColor":"#12345"}})", std::nullopt, kDefault},
      {R"({"settings":{"accentColor":"#12345g"}})", std::nullopt, kDefault},
      {R"({"settings":"light"})", std::nullopt, kDefault},
      {R"({"theme":"light"})", std::nullopt, kDefault},
      {R"(["light"])", std::nullopt, kDefault},
      {R"({"settings":{"theme":"light")", std::nullopt, kDefault},  // cut short
      {"", std::nullopt, kDefault},
  };
  for (const auto& c : cases) {
    // Each case starts without a file, so the null case really meets a missing one and no case
    // reads its predecessor's text. Removing a file that is not there is no error.
    std::filesystem::remove(file);
    if (c.text) write_file(file, c.text);
    const auto look = gtk::stored_look(file);
    EXPECT_EQ(look.theme, c.theme) << (c.text ? c.text : "(no file)");
    EXPECT_EQ(look.accent, c.accent) << (c.text ? c.text : "(no file)");
  }
}

// The shades the page's own code computes for these colours (src/lib/accentShades.ts).
TEST(AccentShades, MatchThePagesOwn) {
  struct Case {
    std::uint32_t colour;
    StartupTheme theme;
    std::uint32_t accent, hover;
    double muted_alpha;
  };
  // The expected numbers fit a shift of the HSL lightness. On light, the accent goes down by 0.12
  // and the hover shade by 0.20; on dark, the accent stays and the hover shade goes up by 0.08.
  // Grey 0x808080 has lightness 0.502, so on light its accent is 0.382 * 255 = 97 = 0x61 and its
  // hover 0.302 * 255 = 77 = 0x4d. White on dark shows the clamp: its hover shade stays white.
  const Case cases[] = {
      {0x4a90d9, StartupTheme::Dark, 0x4a90d9, 0x6ca5e0, 0.12},
      {0x4a90d9, StartupTheme::Light, 0x2871be, 0x215d9c, 0.1},
      {0xff0000, StartupTheme::Light, 0xc20000, 0x990000, 0.1},
      {0x123456, StartupTheme::Light, 0x071523, 0x000102, 0.1},
      {0x808080, StartupTheme::Dark, 0x808080, 0x949494, 0.12},
      {0x808080, StartupTheme::Light, 0x616161, 0x4d4d4d, 0.1},
      {0xf0c246, StartupTheme::Light, 0xe6ad13, 0xc09110, 0.1},
      {0xffffff, StartupTheme::Dark, 0xffffff, 0xffffff, 0.12},
      {0xffffff, StartupTheme::Light, 0xe0e0e0, 0xcccccc, 0.1},
      {0x000000, StartupTheme::Dark, 0x000000, 0x141414, 0.12},
      {0x3dd68c, StartupTheme::Light, 0x25b06d, 0x1e8f58, 0.1},
  };
  for (const auto& c : cases) {
    const auto shades = gtk::accent_shades(c.colour, c.theme);
    EXPECT_EQ(shades.accent, c.accent) << std::hex << c.colour << " " << gtk::theme_name(c.theme);
    EXPECT_EQ(shades.hover, c.hover) << std::hex << c.colour << " " << gtk::theme_name(c.theme);
    // The muted shade is the accent itself; only its alpha sets it apart.
    EXPECT_EQ(shades.muted, c.accent) << std::hex << c.colour;
    EXPECT_EQ(shades.muted_alpha, c.muted_alpha);
  }
  // The light accent 0x2871be is 40, 113, 190 in decimal. The search is for exact text, so a
  // change in the script's quoting or spacing fails here too.
  EXPECT_NE(gtk::startup_look_script(gtk::startup_palette(StartupTheme::Light, 0x4a90d9))
                .find("'--velquist-accent-muted','rgba(40, 113, 190, 0.1)'"),
            std::string::npos);
}

// The native screen drawn off the screen, 0xRRGGBB per pixel.
std::vector<std::uint32_t> native_drawing(const gtk::StartupPalette& palette) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  gtk::paint_startup_screen(cr, kWidth, kHeight, palette);
  // The context is released and the surface flushed before the bytes are read, so that all drawing
  // has reached the memory.
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(kWidth) * kHeight);
  const auto* data = cairo_image_surface_get_data(surface);
  // Rows are stepped by cairo's stride, which may be wider than four bytes per pixel, while the
  // result is packed: pixel (0, 1) lands at index 1400.
  const int stride = cairo_image_surface_get_stride(surface);
  // An RGB24 pixel is a 32-bit word in native byte order whose top byte is unused, hence the mask.
  // The copy has to be complete before the surface is destroyed, since the data belongs to it.
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      pixels[static_cast<std::size_t>(y) * kWidth + x] =
          *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4) & 0xffffff;
  cairo_surface_destroy(surface);
  return pixels;
}

// The largest gap in a single channel, not the sum: 0x102030 against 0x112540 differs by 1, 5 and
// 16, which gives 16.
int channel_difference(std::uint32_t a, std::uint32_t b) {
  int most = 0;
  for (int shift : {0, 8, 16})
    most = std::max(most, std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)));
  return most;
}

class StartupScreenTest : public velquist::testing::TempHomeTest {
 protected:
  void SetUp() override {
    // The virtual display comes first because it sets the DISPLAY that the second check depends
    // on. A skip here also keeps the test body from running, where router_ would still be null.
    if (!velquist::testing::ensure_virtual_display() || !WindowApp::display_available())
      GTEST_SKIP() << "no display: neither Xvfb nor DISPLAY is there";
    app_.tasks = std::make_shared<runtime::TaskPool>();
    auto dispatcher = std::make_shared<app::Dispatcher>(app_, std::span<const app::CommandRow>{});
    router_ = std::make_shared<BridgeRouter>(dispatcher, std::set<std::string, std::less<>>{});
  }

  runtime::AppHandle app_;
  std::shared_ptr<BridgeRouter> router_;
};

// --- the native screen against WebKit's drawing of the built index.html -----------------------

struct Look {
  StartupTheme theme;
  std::uint32_t accent;
};

void PrintTo(const Look& look, std::ostream* out) {
  *out << gtk::theme_name(look.theme) << fmt::format("_{:06x}", look.accent);
}

class StartupScreenLook : public StartupScreenTest, public ::testing::WithParamInterface<Look> {};

// Compares two drawings of one look: a grab of the live window after the hand-over, and the native
// screen painted into memory from the same palette. On the way there it watches that the logo
// stays on the screen.
TEST_P(StartupScreenLook, LooksLikeThePagesOwnStartupScreen) {
  const auto index = Assets::embedded().get("/index.html");
  const auto start = Assets::embedded().get("/start.js");
  if (!index || !start) GTEST_SKIP() << "this build embeds no front end";
  const StartupTheme theme = GetParam().theme;
  store_look(gtk::theme_name(theme), GetParam().accent);
  const auto palette = gtk::startup_palette(theme, GetParam().accent);

  // The real page, with a red mark in its corner to tell its frame from the native one. Its
  // bundle is not served: the page stays on its start-up screen.
  std::string html = index->body;
  // The mark goes right behind the six characters of the tag, so the tag must be there without
  // attributes; otherwise the test stops here.
  const auto body = html.find("<body>");
  ASSERT_NE(body, std::string::npos);
  html.insert(body + 6,
              R"(<div style="position:fixed;left:0;top:0;width:8px;height:8px;background:#f00"></div>)");
  WindowPage page;
  // The callback holds html and start by reference. Both are declared before the window and so
  // outlive it.
  page.assets = [&](std::string_view path) -> std::optional<Asset> {
    if (path == "/" || path == "/index.html") return Asset{"text/html; charset=utf-8", html};
    if (path == "/start.js") return Asset{"text/javascript; charset=utf-8", start->body};
    return std::nullopt;
  };
  page.bridge_script = bridge_script(Transport::WebKit);
  page.headers = page_security_headers(window_content_security_policy());
  page.announces_paint = true;
  // What is looked at is the hand-over on the page's word; the limit for a page that never speaks
  // has its own test, and a loaded machine must not reach it here.
  page.announce_limit = std::chrono::minutes(2);
  WindowApp window(router_, app_.events, std::move(page));

  const std::uint32_t background = palette.background;
  Screen shot;
  int left = 0, top = 0, logo_missing = 0;
  run_with_checker(window, [&] {
    // Grabs use screen coordinates, so every point in the window is offset by the position of its
    // content area.
    Json properties = window.controls().properties().value_or(Json());
    left = properties["innerPosition"].value("x", 0);
    top = properties["innerPosition"].value("y", 0);
    // From the native screen through the page's first frame and the hand-over, the logo never
    // leaves the screen: a frame without it is a blank flash.
    std::optional<std::chrono::steady_clock::time_point> painted;
    wait_until([&] {
      // Fifty samples in each poll leave a short blank little room to slip by unseen.
      for (int i = 0; i < 50; ++i) {
        // The logo covers the window's centre, so the bare background colour there means that it
        // is missing.
        if (grab_screen(left + kWidth / 2, top + kHeight / 2, 1, 1).at(0, 0) == background) ++logo_missing;
        if (!painted && grab_screen(left + 2, top + 2, 1, 1).at(0, 0) == 0xff0000)
          painted = std::chrono::steady_clock::now();
      }
      // Sampling goes on for 1.5 seconds after the first red pixel, so that the moments after the
      // page's first frame are watched too.
      return painted && std::chrono::steady_clock::now() - *painted > 1500ms;
    });
    // The grab must come before the quit, while the window is still up.
    shot = grab_screen();
    window.quit(0);
  });
  ASSERT_FALSE(shot.empty());
  ASSERT_EQ(shot.at(left + 2, top + 2), 0xff0000u) << "the page never painted";
  EXPECT_EQ(logo_missing, 0) << "grabs that showed the background without the logo";

  const auto native = native_drawing(palette);
  int large = 0;
  long total = 0;
  // The logo's surroundings are a centred square of 200 pixels, from x = 600 and y = 350. Its
  // first pixel is compared with native[350 * 1400 + 600].
  const int box = (kWidth - 200) / 2, box_top = (kHeight - 200) / 2;
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 200; ++x) {
      const int d = channel_difference(shot.at(left + box + x, top + box_top + y),
                                       native[static_cast<std::size_t>(box_top + y) * kWidth + box + x]);
      // The two measures catch different faults. If every pixel is off by 1, the mean is 1.0 and
      // fails although no pixel counts as large. If 200 pixels are off by 100, the mean is only
      // 0.5, but the count reaches its limit and fails.
      total += d;
      large += d > 24;
    }
  }
  // Edges are smoothed a little differently; a logo one pixel off, or in other colours, is not.
  EXPECT_LT(total / 40000.0, 0.6) << "mean difference in the logo";
  EXPECT_LT(large, 200) << "pixels clearly different in the logo";
  // The background, everywhere else.
  for (int y = 20; y < kHeight; y += 97) {
    // A sparse grid is enough for a flat colour, and here the match must be exact. It starts at
    // 20, clear of the 8-pixel red mark, and ends where the grab ends.
    for (int x = 20; x < kWidth && left + x < shot.width && top + y < shot.height; x += 101) {
      if (x >= box && x < box + 200 && y >= box_top && y < box_top + 200) continue;
      ASSERT_EQ(shot.at(left + x, top + y), native[static_cast<std::size_t>(y) * kWidth + x])
          << x << "," << y;
    }
  }

  // Pictures are kept only when the variable is set. The page's picture is limited to the size of
  // the grab.
  if (const char* keep = std::getenv("VELQUIST_SCREENSHOT_DIR")) {
    const std::string name = fmt::format("{}-{:06x}", gtk::theme_name(theme), GetParam().accent);
    velquist::testing::save_png(shot, std::min(kWidth, shot.width), std::min(kHeight, shot.height),
                                std::filesystem::path(keep) / ("startup-page-" + name + ".png"));
    Screen drawn{kWidth, kHeight, native};
    velquist::testing::save_png(drawn, kWidth, kHeight,
                                std::filesystem::path(keep) / ("startup-native-" + name + ".png"));
  }
}

INSTANTIATE_TEST_SUITE_P(Looks, StartupScreenLook,
                         ::testing::Values(Look{StartupTheme::Dark, gtk::kDefaultAccent},
                                           Look{StartupTheme::Light, gtk::kDefaultAccent},
                                           Look{StartupTheme::Light, 0x3dd68c},
                                           Look{StartupTheme::Dark, 0xf0c246}),
                         [](const auto& info) {
                           // GoogleTest allows only letters, digits and underscores in these names
                           // and wants each one unique; the accent tells the two light looks
                           // apart.
                           return fmt::format("{}_{:06x}", gtk::theme_name(info.param.theme),
                                              info.param.accent);
                         });

// --- the hand-over from the native screen to the page ---------------------------------------

// A page with a clear background, so that the native screen shows through it until it is lifted,
// and a red square; painted.js tells the shell it has painted.
constexpr const char* kClearPage = R"html(<!doctype html><html><head><meta charset="utf-8">
<style>html,body{margin:0;background:transparent}div{position:fixed;left:20px;top:20px;width:40px;height:40px;background:#f00}</style>
<script type="module" src="/painted.js"></script></head><body><div></div></body></html>)html";
// The second callback runs one frame after the first, so the message goes out when a frame with
// the square has already been produced.
constexpr const char* kPaintedJs =
    "requestAnimationFrame(() => requestAnimationFrame(() => "
    "window.webkit.messageHandlers.startupPainted.postMessage(null)));\n";

// page_posts decides whether the page really sends its message, and announces whether the window
// is told to expect one. Keeping them apart allows a page that promises to speak and never does.
struct HandOver {
  const char* name;
  bool page_posts;
  bool announces;
  std::chrono::milliseconds limit;
  StartupTheme theme;
};

void PrintTo(const HandOver& c, std::ostream* out) {
  *out << c.name;
}

class StartupHandOver : public StartupScreenTest, public ::testing::WithParamInterface<HandOver> {};

TEST_P(StartupHandOver, TheNativeScreenGivesWayToThePage) {
  const HandOver& c = GetParam();
  store_look(gtk::theme_name(c.theme), gtk::kDefaultAccent);
  WindowPage page;
  page.assets = [&](std::string_view path) -> std::optional<Asset> {
    if (path == "/" || path == "/index.html") return Asset{"text/html; charset=utf-8", kClearPage};
    // Without page_posts the script is not served, so no message is ever sent.
    if (path == "/painted.js" && c.page_posts) return Asset{"text/javascript; charset=utf-8", kPaintedJs};
    return std::nullopt;
  };
  page.bridge_script = bridge_script(Transport::WebKit);
  page.headers = page_security_headers(window_content_security_policy());
  page.announces_paint = c.announces;
  page.announce_limit = c.limit;
  WindowApp window(router_, app_.events, std::move(page));

  const std::uint32_t background = gtk::startup_palette(c.theme).background;
  bool native_seen = false, page_shown = false;
  std::uint32_t corner = 0;
  run_with_checker(window, [&] {
    Json properties = window.controls().properties().value_or(Json());
    const int left = properties["innerPosition"].value("x", 0),
              top = properties["innerPosition"].value("y", 0);
    // The centre, 700 and 450 into the window, is where the logo shows.
    const int cx = left + kWidth / 2, cy = top + kHeight / 2;
    // The logo on the theme's background, then the page alone: its square, and no logo behind it.
    native_seen = wait_until([&] {
      // The point (5, 5) lies outside the red square, which starts at 20, so it shows plain
      // background. This wait has to come first, because the native screen does not return after
      // the hand-over.
      Screen s = grab_screen();
      return !s.empty() && s.at(left + 5, top + 5) == background && s.at(cx, cy) != background;
    });
    // The point (40, 40) is the middle of the square. As the page is transparent, a logo still
    // lying behind it would show at the centre; background there proves that the native screen was
    // lifted and not just covered.
    page_shown = wait_until([&] {
      Screen s = grab_screen();
      // The last sample is kept so that a wrong background is reported by its value; an empty grab
      // counts as 0.
      corner = s.empty() ? 0 : s.at(left + 5, top + 5);
      return !s.empty() && s.at(left + 40, top + 40) == 0xff0000 && s.at(cx, cy) == background;
    });
    window.quit(0);
  });
  EXPECT_TRUE(native_seen) << "the native start-up screen was never on the screen";
  EXPECT_TRUE(page_shown) << "the page was never shown on its own";
  EXPECT_EQ(corner, background) << "the view's background is not the theme's";
}

// Each case leaves one way to the hand-over. Ten minutes puts the limit out of reach in the first
// and third, so only the message or the finished load can bring it about; in the second no message
// comes, and the one-second limit has to.
INSTANTIATE_TEST_SUITE_P(
    Pages, StartupHandOver,
    ::testing::Values(HandOver{"OnThePagesWord", true, true, std::chrono::minutes(10), StartupTheme::Light},
                      HandOver{"AfterTheLimitWhenThePageNeverSpeaks", false, true, 1s, StartupTheme::Dark},
                      HandOver{"OnceLoadedWhenThePageIsNotOneThatSpeaks", false, false,
                               std::chrono::minutes(10), StartupTheme::Dark}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velquist::shell
