// Every request the serve-mode server can get, decided from its headers alone: where it goes, and
// which check turns it away first.
#include "shell/serve/serve_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/serve/serve_auth.h"

namespace velquist::shell {
namespace {

// Builds requests as plain structs, passes them through decide_serve_request and checks the chosen
// route, then the extra fields that come with it. The default request is one that gets served, and
// a case changes only what it is about, so the expected route can be traced to that change. The
// helper decide turns the owned strings into views and adds the server's port, token and cookie
// name. Rows that break two rules at once pin down the order of the checks.
constexpr std::uint16_t kPort = 43117;
const std::string kToken(64, 'a');
const std::string kCookie = serve_cookie_name(kPort);
const std::string kBearer = "Bearer " + kToken;
// Puts a foreign cookie in front, so cases using this header also need ours to be found further
// along.
const std::string kOurCookie = "theme=dark; " + kCookie + "=" + kToken;
const std::string kHost = "127.0.0.1:43117";
const std::string kOrigin = "http://127.0.0.1:43117";

// Left untouched, this is an authorised GET of the index page: right Host, right bearer, no Origin
// and no cookie. A case about missing credentials must therefore clear authorization itself, or
// the default bearer lets it through.
struct Asked {
  std::string method = "GET";
  std::string target = "/";
  bool upgrade = false;
  std::vector<std::string> hosts = {kHost};
  std::vector<std::string> origins;
  std::string authorization = kBearer;
  std::vector<std::string> cookies;
  std::string fetch_site;
};

// Takes the request by reference because the views built here borrow its strings, and the three
// view vectors must stay alive until the decision is made.
ServeDecision decide(const Asked& asked) {
  auto views = [](const std::vector<std::string>& all) {
    return std::vector<std::string_view>(all.begin(), all.end());
  };
  const auto hosts = views(asked.hosts), origins = views(asked.origins), cookies = views(asked.cookies);
  return decide_serve_request({asked.method, asked.target, asked.upgrade, hosts, origins, asked.authorization,
                               cookies, asked.fetch_site},
                              {kPort, kToken, kCookie});
}

// Keeps the default bearer, so with the default target the Origin list alone decides whether the
// upgrade is accepted.
Asked upgrade(std::vector<std::string> origins, std::string target = "/bridge") {
  Asked a;
  a.target = std::move(target);
  a.upgrade = true;
  a.origins = std::move(origins);
  return a;
}

TEST(ServeRequest, EachRequestGoesWhereItsChecksLeadIt) {
  // Applies one change to a fresh default request and returns it, so no edit leaks from one row
  // into the next. The parameter is generic because every lambda has a type of its own.
  auto with = [](auto change) {
    Asked a;
    change(a);
    return a;
  };
  struct Case {
    const char* name;
    Asked asked;
    ServeRoute route;
  };
  // Some rows show which check wins. A POST without credentials is Forbidden, not
  // MethodNotAllowed, so credentials come before the method. The wrong token link still carries
  // the default bearer and is Forbidden all the same, so a good header does not make up for a bad
  // token in the link.
  const Case cases[] = {
      // Host and Origin, before anything else
      {"two Host headers", with([](Asked& a) { a.hosts.push_back(kHost); }), ServeRoute::BadRequest},
      {"two Origin headers", with([](Asked& a) {
         // Both values are our own origin, so it is their number that is refused, not their
         // content.
         a.origins = {kOrigin, kOrigin};
       }),
       ServeRoute::BadRequest},
      {"no Host", with([](Asked& a) { a.hosts.clear(); }), ServeRoute::Forbidden},
      {"another port", with([](Asked& a) { a.hosts = {"127.0.0.1:43118"}; }), ServeRoute::Forbidden},
      {"a name that resolves elsewhere", with([](Asked& a) { a.hosts = {"evil.example:43117"}; }),
       ServeRoute::Forbidden},
      {"localhost", with([](Asked& a) { a.hosts = {"localhost:43117"}; }), ServeRoute::Asset},
      // The WebSocket
      {"upgrade from our page", upgrade({kOrigin}), ServeRoute::Bridge},
      {"upgrade from another origin", upgrade({"http://127.0.0.1:9"}), ServeRoute::Forbidden},
      {"upgrade without an Origin", upgrade({}), ServeRoute::Forbidden},
      {"upgrade without the token", with([](Asked& a) { a = upgrade({kOrigin}), a.authorization.clear(); }),
       ServeRoute::Forbidden},
      {"upgrade by cookie",
       with([](Asked& a) { a = upgrade({kOrigin}), a.authorization.clear(), a.cookies = {kOurCookie}; }),
       ServeRoute::Bridge},
      {"upgrade elsewhere", upgrade({kOrigin}, "/other"), ServeRoute::NotFound},
      {"the bridge without an upgrade", with([](Asked& a) { a.target = "/bridge"; }),
       ServeRoute::UpgradeRequired},
      // The token redirect needs no credentials, only the right token
      {"token link", with([](Asked& a) { a.target = "/?token=" + kToken, a.authorization.clear(); }),
       ServeRoute::TokenRedirect},
      {"wrong token link", with([](Asked& a) { a.target = "/?token=" + std::string(64, 'b'); }),
       ServeRoute::Forbidden},
      {"token link posted", with([](Asked& a) { a.method = "POST", a.target = "/?token=" + kToken; }),
       ServeRoute::MethodNotAllowed},
      {"token on another path",
       with([](Asked& a) { a.target = "/x?token=" + kToken, a.authorization.clear(); }),
       ServeRoute::Forbidden},
      // Credentials, then the method
      {"no credentials", with([](Asked& a) { a.authorization.clear(); }), ServeRoute::Forbidden},
      {"our cookie", with([](Asked& a) { a.authorization.clear(), a.cookies = {kOurCookie}; }),
       ServeRoute::Asset},
      {"another server's cookie",
       with([](Asked& a) { a.authorization.clear(), a.cookies = {"velquist_1=" + kToken}; }),
       ServeRoute::Forbidden},
      {"a POST", with([](Asked& a) { a.method = "POST"; }), ServeRoute::MethodNotAllowed},
      {"a POST without credentials", with([](Asked& a) { a.method = "POST", a.authorization.clear(); }),
       ServeRoute::Forbidden},
      // What only our own page fetches
      {"the page script", with([](Asked& a) { a.target = "/__velquist/bridge.js"; }),
       ServeRoute::BridgeScript},
      {"the page script, same origin",
       with([](Asked& a) { a.target = "/__velquist/bridge.js", a.fetch_site = "same-origin"; }),
       ServeRoute::BridgeScript},
      {"the page script from another site",
       with([](Asked& a) { a.target = "/__velquist/bridge.js", a.fetch_site = "same-site"; }),
       ServeRoute::Forbidden},
      {"a text answer", with([](Asked& a) { a.target = "/__velquist/text/read_text_file?path=a"; }),
       ServeRoute::TextAnswer},
      {"a text answer, cross-site",
       with([](Asked& a) { a.target = "/__velquist/text/read_text_file", a.fetch_site = "cross-site"; }),
       ServeRoute::Forbidden},
      {"a command that answers in JSON only",
       with([](Asked& a) { a.target = "/__velquist/text/health_check"; }), ServeRoute::NotFound},
      {"a file", with([](Asked& a) { a.target = "/assets/app.js"; }), ServeRoute::Asset},
  };
  // The casts make a mismatch print as plain route numbers, and the case name says which row it
  // was.
  for (const auto& c : cases) EXPECT_EQ(int(decide(c.asked).route), int(c.route)) << c.name;
}

TEST(ServeRequest, TheDecisionCarriesWhatItsRouteNeeds) {
  Asked text;
  // The escape %2F has to come out of the decision unchanged: the query is split from the path but
  // not decoded at this stage.
  text.target = "/__velquist/text/read_text_file?path=a%2Fb&x=1";
  // Differs from the default Host, so the origin checked below must come from the request rather
  // than from a fixed address.
  text.hosts = {"localhost:43117"};
  auto d = decide(text);
  EXPECT_EQ(d.origin, "http://localhost:43117");
  EXPECT_EQ(d.command, "read_text_file");
  EXPECT_EQ(d.query, "path=a%2Fb&x=1");

  // All three mean the index page; in the last one the query must be left out of the comparison,
  // as "/?theme=dark" still counts as "/".
  for (const char* target : {"/", "/index.html", "/?theme=dark"}) {
    Asked page;
    page.target = target;
    d = decide(page);
    EXPECT_EQ(int(d.route), int(ServeRoute::Asset)) << target;
    EXPECT_TRUE(d.index) << target;
  }
  Asked file;
  // Begins with the index path but goes on after it, so a mere prefix match would wrongly set the
  // index flag.
  file.target = "/index.html/x";
  d = decide(file);
  EXPECT_FALSE(d.index);
  EXPECT_EQ(d.path, "/index.html/x");
}

}  // namespace
}  // namespace velquist::shell
