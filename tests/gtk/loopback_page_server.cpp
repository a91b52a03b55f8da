#include "loopback_page_server.h"

namespace velquist::testing {

LoopbackPageServer::LoopbackPageServer(std::string page_html)
    : page_(std::move(page_html)), server_([this](const LocalRequest& request) {
        LocalResponse response;
        if (request.target == "/") {
          response.headers = {{"Content-Type", "text/html; charset=utf-8"}};
          response.body = page_;
          return response;
        }
        // Only the page's own report counts: WebKit may also ask for a favicon or open a
        // speculative connection that sends no request line.
        if (request.target.starts_with("/report")) {
          {
            std::lock_guard lock(mutex_);
            reports_.push_back(request.target);
          }
          cv_.notify_all();
        }
        response.status = 204;
        response.reason = "No Content";
        return response;
      }) {}

std::string LoopbackPageServer::wait_for_report(std::chrono::seconds limit) {
  std::unique_lock lock(mutex_);
  if (!cv_.wait_for(lock, limit, [this] { return !reports_.empty(); })) return "";
  return reports_.front();
}

}  // namespace velquist::testing
