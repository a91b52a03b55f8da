#pragma once
// The bridge router, free of any transport: checks the calling page's grants, sends
// "plugin:<facility>|<op>" names to the facilities and every other name to the dispatcher.
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "app/dispatcher.h"
#include "platform/json.h"
#include "platform/result.h"

namespace velquist::shell {

using Reply = app::Reply;

enum class PageKind {
  App,      // the application's own page in the main window
  Foreign,  // anything else: preview windows, other origins
};

struct Caller {
  PageKind page = PageKind::Foreign;
  std::string origin;        // e.g. "velquist://app" or "http://127.0.0.1:4123"
  std::string window_label;  // "main" for the app's window; "" in serve mode
};

class Facility {
 public:
  virtual ~Facility() = default;
  virtual std::string_view id() const = 0;  // "sql", "store", "vault", ...
  // Runs on a task-pool thread; must answer through `reply` exactly once.
  virtual void call(std::string_view op, const Json& args, const Caller& caller, Reply reply) = 0;
};

class BridgeRouter {
 public:
  // `granted` holds "facility|op" pairs the app's page may call.
  BridgeRouter(std::shared_ptr<app::Dispatcher> dispatcher, std::set<std::string, std::less<>> granted);

  void add_facility(std::shared_ptr<Facility> facility);

  // Answers through `reply` exactly once, possibly from another thread.
  void route(const Caller& caller, const std::string& name, Json args, Reply reply);

  app::Dispatcher& dispatcher() { return *dispatcher_; }

 private:
  std::shared_ptr<app::Dispatcher> dispatcher_;
  std::set<std::string, std::less<>> granted_;
  std::map<std::string, std::shared_ptr<Facility>, std::less<>> facilities_;
};

}  // namespace velquist::shell
