#include "shell/serve/serve_request.h"

#include "platform/http_text.h"
#include "shell/page_policy.h"
#include "shell/page_script.h"
#include "shell/serve/serve_auth.h"

namespace velquist::shell {

namespace {

// "same-origin" from our page, "none" when typed or opened directly; absent from clients that
// are not browsers, whose requests carry the token instead.
bool fetched_by_own_page(std::string_view fetch_site) {
  return fetch_site.empty() || fetch_site == "same-origin" || fetch_site == "none";
}

}  // namespace

ServeDecision decide_serve_request(const ServeRequest& request, const ServeIdentity& server) {
  ServeDecision out;
  const std::string_view target = request.target;
  const auto query_at = target.find('?');
  out.path = target.substr(0, query_at);
  out.query = query_at == std::string_view::npos ? std::string_view() : target.substr(query_at + 1);
  auto answer = [&out](ServeRoute route) {
    out.route = route;
    return out;
  };

  // With two Host or two Origin headers, which one a check saw is anybody's guess.
  if (request.hosts.size() > 1 || request.origins.size() > 1) return answer(ServeRoute::BadRequest);
  auto origin =
      served_origin(request.hosts.empty() ? std::string_view() : request.hosts.front(), server.port);
  if (!origin) return answer(ServeRoute::Forbidden);
  out.origin = std::move(*origin);

  const bool authorised =
      carries_token({request.authorization, request.cookies}, server.cookie_name, server.token);
  if (request.upgrade) {
    const std::string_view given = request.origins.empty() ? std::string_view() : request.origins.front();
    if (given != out.origin || !authorised) return answer(ServeRoute::Forbidden);
    return answer(out.path == "/bridge" ? ServeRoute::Bridge : ServeRoute::NotFound);
  }

  const bool get = request.method == "GET";
  if (out.path == "/" && get) {
    if (auto given = query_token(out.query)) {
      return answer(platform::same_secret(*given, server.token) ? ServeRoute::TokenRedirect
                                                                : ServeRoute::Forbidden);
    }
  }

  if (!authorised) return answer(ServeRoute::Forbidden);
  if (!get) return answer(ServeRoute::MethodNotAllowed);
  const bool text_answer = out.path.starts_with(kTextAnswerPath);
  // Only our own page fetches these; a browser says where a request comes from.
  if ((out.path == kBridgeScriptPath || text_answer) && !fetched_by_own_page(request.fetch_site))
    return answer(ServeRoute::Forbidden);
  if (out.path == kBridgeScriptPath) return answer(ServeRoute::BridgeScript);
  if (out.path == "/bridge") return answer(ServeRoute::UpgradeRequired);
  if (text_answer) {
    out.command = out.path.substr(kTextAnswerPath.size());
    return answer(answers_as_text(out.command) ? ServeRoute::TextAnswer : ServeRoute::NotFound);
  }
  out.index = out.path == "/" || out.path == "/index.html";
  return answer(ServeRoute::Asset);
}

}  // namespace velquist::shell
