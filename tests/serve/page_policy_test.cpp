/*
 * Checks the text the shell prepares for a page: the injected script tag, the security headers and
 * the bridge script for each transport. It needs neither a server nor a browser, since the
 * functions return strings or headers that are compared directly. The script is searched for
 * telling fragments and is not run here.
 */
#include "shell/page_policy.h"

#include <gtest/gtest.h>

#include "shell/page_script.h"

namespace velquist::shell {
namespace {

// Deferred scripts run in document order, so this tag has to precede the page's own deferred
// scripts for the bridge to exist when they run.
constexpr std::string_view kTag = "<script defer src=\"/__velquist/bridge.js\"></script>";

TEST(PagePolicy, BridgeTagGoesFirstIntoHead) {
  struct Case {
    std::string html;
    std::string expected;
  };
  const std::string tag(kTag);
  // The tag goes right after the opening head tag, whatever its letter case or attributes. Without
  // a head it follows the html tag, and without either it comes first, even in an empty page.
  const std::vector<Case> cases = {
      {"<html><head><script src=\"/a.js\"></script></head></html>",
       "<html><head>" + tag + "<script src=\"/a.js\"></script></head></html>"},
      {"<!DOCTYPE html><html><Head lang=x>\n<meta charset=utf-8>",
       "<!DOCTYPE html><html><Head lang=x>" + tag + "\n<meta charset=utf-8>"},
      // <header> is not <head>.
      {"<html><header>h</header><head></head>", "<html><header>h</header><head>" + tag + "</head>"},
      {"<html lang=\"en\"><body></body></html>", "<html lang=\"en\">" + tag + "<body></body></html>"},
      {"<p>bare</p>", tag + "<p>bare</p>"},
      {"", tag},
  };
  for (const auto& c : cases) EXPECT_EQ(inject_bridge_script_tag(c.html), c.expected) << c.html;
}

TEST(PagePolicy, WindowModeConnectsToItselfOnly) {
  EXPECT_EQ(
      window_content_security_policy(),
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
      "font-src 'self' data:; connect-src 'self'; frame-src 'none'; object-src 'none'; base-uri 'none'; "
      "form-action 'self'; frame-ancestors 'none'");
  auto headers = page_security_headers("x");
  // Stops here on a wrong count, because the lines below index into the list.
  ASSERT_EQ(headers.size(), 3u);
  EXPECT_EQ(headers[1].name, "X-Content-Type-Options");
  EXPECT_EQ(headers[2].value, "no-referrer");
}

TEST(PageScript, ModesDifferInTransportAndPicker) {
  auto serve = bridge_script(Transport::WebSocket);
  auto window = bridge_script(Transport::WebKit);
  EXPECT_NE(serve.find("var MODE = 'serve'"), std::string::npos);
  EXPECT_NE(serve.find("plugin:dialog|browse"), std::string::npos);
  EXPECT_NE(window.find("var MODE = 'window'"), std::string::npos);
  EXPECT_NE(window.find("messageHandlers"), std::string::npos);
  EXPECT_EQ(window.find("plugin:dialog"), std::string::npos);
  for (const auto& script : {serve, window})
    EXPECT_NE(script.find("plugin:opener|open_url"), std::string::npos);
}

TEST(PageScript, TellsThePageHowItRendersWithOneOfThreeWords) {
  EXPECT_NE(bridge_script(Transport::WebKit, "software").find("var RENDERING = 'software';"),
            std::string::npos);
  EXPECT_NE(bridge_script(Transport::WebKit, "hardware").find("var RENDERING = 'hardware';"),
            std::string::npos);
  // The default and any unrecognised word both give 'unknown', so a quote in the argument cannot
  // end the string literal.
  EXPECT_NE(bridge_script(Transport::WebSocket).find("var RENDERING = 'unknown';"), std::string::npos);
  // Nothing else is spliced into the script text.
  EXPECT_NE(bridge_script(Transport::WebKit, "x'; alert(1); '").find("var RENDERING = 'unknown';"),
            std::string::npos);
}

}  // namespace
}  // namespace velquist::shell
