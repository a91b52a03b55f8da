// Preview-window commands without windows (serve mode), and the address check they make.
#include <gtest/gtest.h>

#include "dispatch/dispatch_support.h"
#include "processes/preview_url.h"

namespace velquist::processes {
namespace {

TEST(PreviewUrl, AbsoluteUrlsOnly) {
  struct Case {
    std::string url, expected;  // the address passed on, or "error: ..."
  } cases[] = {
      {"http://localhost:5173", "http://localhost:5173"},
      {"  https://127.0.0.1:8443/app?x=1#y \n", "https://127.0.0.1:8443/app?x=1#y"},
      {"http://[::1]:3000/", "http://[::1]:3000/"},
      {"about:blank", "about:blank"},
      {"localhost:5173", "localhost:5173"},  // a scheme named "localhost", as browsers read it
      {"127.0.0.1:5173", "error: relative URL without a base"},
      {"/index.html", "error: relative URL without a base"},
      {"", "error: relative URL without a base"},
      {"http://", "error: empty host"},
      {"http://localhost:99999", "error: invalid port number"},
      {"http://localhost:12a", "error: invalid port number"},
      {"http://exa mple.com/", "error: invalid domain character"},
      {"http://[::1/", "error: invalid IPv6 address"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_absolute_url(c.url);
    // Result and error are folded into one string, so one comparison covers both kinds of row.
    EXPECT_EQ(parsed ? *parsed : "error: " + parsed.error().message, c.expected) << c.url;
  }
}

TEST(PreviewCommandsServeMode, NoWindowsToOpenOrClose) {
  runtime::AppHandle app = app::testing::managed_app();  // no window host, as in serve mode
  app::Dispatcher dispatcher(app);
  auto open =
      app::testing::call(dispatcher, "open_preview_window",
                         Json{{"label", "preview-1"}, {"url", "http://localhost:5173"}, {"title", "P"}});
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error().message, "Failed to create preview window: there are no windows in serve mode");
  // The address is checked before the lack of windows is reported: "nope" gives the URL error,
  // although no window could open here anyway.
  auto bad = app::testing::call(dispatcher, "open_preview_window",
                                Json{{"label", "preview-1"}, {"url", "nope"}, {"title", "P"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "Invalid URL: relative URL without a base");
  // Closing a label that was never opened succeeds with null instead of failing.
  EXPECT_EQ(app::testing::call(dispatcher, "close_preview_window", Json{{"label", "preview-1"}}),
            Json(nullptr));
}

}  // namespace
}  // namespace velquist::processes
