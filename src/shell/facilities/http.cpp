/*
 * Carries out a page's HTTP request in separate steps tied together by a numeric id. "fetch"
 * checks the configuration and stores a pending request without sending it; "fetch_send" performs
 * it and answers with status and headers, leaving the body in the pending entry; "fetch_read_body"
 * hands the body over and drops the entry. The map of entries is shared between calls under a
 * mutex, which is not held while the network request runs.
 */
#include "shell/facilities/http.h"

#include <cctype>

namespace velquist::shell {

// Optional fields that are null count as absent and keep HttpRequest's defaults. The first field
// of the wrong kind ends the parse with an error, so a partly filled request is not returned.
Result<HttpRequest> request_from_config(const Json& config) {
  if (!config.is_object()) return fail("invalid args `clientConfig`: expected an object");
  HttpRequest request;
  VQ_TRY(request.url, string_arg(config, "url"));
  VQ_TRY(auto method, optional_string_arg(config, "method"));
  if (method) {
    request.method = *method;
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    for (auto& c : request.method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  if (config.contains("headers") && !config["headers"].is_null()) {
    const Json& headers = config["headers"];
    // Both forms end up in the same list. The pair form can repeat a name, which an object cannot:
    // [["A","1"],["A","2"]] adds two headers.
    if (headers.is_object()) {
      for (const auto& [name, value] : headers.items()) {
        if (!value.is_string()) return fail("invalid args `headers`: expected text values");
        request.headers.emplace_back(name, value.get<std::string>());
      }
    } else if (headers.is_array()) {
      for (const auto& pair : headers) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
          return fail("invalid args `headers`: expected [name, value] pairs");
        }
        request.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
      }
    } else {
      return fail("invalid args `headers`: expected [name, value] pairs");
    }
  }
  if (config.contains("data") && !config["data"].is_null()) {
    VQ_TRY(auto body, bytes_arg(config, "data"));
    request.body = std::move(body);
  }
  if (config.contains("maxRedirections") && !config["maxRedirections"].is_null()) {
    VQ_TRY(auto max, int_arg(config, "maxRedirections"));
    if (max < 0) return fail("invalid args `maxRedirections`: must not be negative");
    request.max_redirections = static_cast<long>(max);
  }
  if (config.contains("connectTimeout") && !config["connectTimeout"].is_null()) {
    VQ_TRY(auto ms, int_arg(config, "connectTimeout"));
    request.connect_timeout = std::chrono::milliseconds(ms);
  }
  return request;
}

// Returns shared ownership, so a caller can go on using the entry after the lock is released, even
// if another call erases it from the map.
Result<std::shared_ptr<HttpFacility::Pending>> HttpFacility::find(const Json& args) {
  VQ_TRY(auto rid, int_arg(args, "rid"));
  std::lock_guard lock(mutex_);
  auto it = pending_.find(rid);
  if (it == pending_.end()) return failf("unknown request id {}", rid);
  return it->second;
}

Result<Json> HttpFacility::invoke(std::string_view op, const Json& args, const Caller&) {
  if (op == "fetch") {
    // A missing clientConfig becomes null, which request_from_config refuses as not an object.
    const Json config = args.is_object() && args.contains("clientConfig") ? args["clientConfig"] : Json();
    VQ_TRY(auto request, request_from_config(config));
    auto pending = std::make_shared<Pending>();
    pending->request = std::move(request);
    std::lock_guard lock(mutex_);
    const auto rid = next_rid_++;
    pending_.emplace(rid, std::move(pending));
    return rid;
  }
  if (op == "fetch_send") {
    VQ_TRY(auto pending, find(args));
    // Runs without the mutex, so "fetch_cancel" can find the same entry and set the flag this call
    // was given.
    auto response = http_perform(pending->request, &pending->cancelled);
    if (!response) {
      // A failed request has no body to collect, so its id is retired here. find has already
      // checked that "rid" is an integer.
      std::lock_guard lock(mutex_);
      pending_.erase(args["rid"].get<std::int64_t>());
      return std::unexpected(response.error());
    }
    Json headers = Json::array();
    for (const auto& [name, value] : response->headers) headers.push_back(Json::array({name, value}));
    // The body waits in the entry until it is read or discarded, so a page that wants neither must
    // still send "fetch_cancel_body" to free it.
    pending->body = std::move(response->body);
    return Json{{"status", response->status},
                {"statusText", response->status_text},
                {"url", response->url},
                {"headers", std::move(headers)},
                {"rid", args["rid"]}};
  }
  if (op == "fetch_cancel") {
    VQ_TRY(auto pending, find(args));
    // Only raises the flag; the entry stays in the map.
    pending->cancelled = true;
    return nullptr;
  }
  if (op == "fetch_read_body" || op == "fetch_cancel_body") {
    VQ_TRY(auto pending, find(args));
    {
      // Both operations retire the id first, so a body can be read once and a second read finds an
      // unknown id. The local pointer keeps the entry alive for the lines below.
      std::lock_guard lock(mutex_);
      pending_.erase(args["rid"].get<std::int64_t>());
    }
    if (op == "fetch_cancel_body") return nullptr;
    if (!pending->body) return fail("the response has not arrived");
    return bytes_json(*pending->body);
  }
  return unknown_op(op);
}

}  // namespace velquist::shell
