#pragma once
// "http": the page's fetch, by request id. fetch {clientConfig: {method, url, headers, data,
// maxRedirections, connectTimeout}} -> rid; fetch_send {rid} -> {status, statusText, url,
// headers, rid}; fetch_read_body {rid} -> bytes; fetch_cancel {rid}; fetch_cancel_body {rid}.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "platform/http_client.h"
#include "shell/facilities/sync_facility.h"

namespace velquist::shell {

using platform::http_perform;
using platform::HttpRequest;
using platform::HttpResponse;

class HttpFacility : public SyncFacility {
 public:
  std::string_view id() const override { return "http"; }

 protected:
  Result<Json> invoke(std::string_view op, const Json& args, const Caller& caller) override;

 private:
  struct Pending {
    HttpRequest request;
    std::atomic<bool> cancelled{false};
    std::optional<std::string> body;  // set once the response came
  };
  Result<std::shared_ptr<Pending>> find(const Json& args);

  std::mutex mutex_;  // guards pending_ and next_rid_
  std::map<std::int64_t, std::shared_ptr<Pending>> pending_;
  std::int64_t next_rid_ = 1;
};

// The request a page's client configuration describes.
Result<HttpRequest> request_from_config(const Json& config);

}  // namespace velquist::shell
