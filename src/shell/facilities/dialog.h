#pragma once
// "dialog": native pickers and message boxes through the host (window mode). Serve mode has no
// native dialogs: the page draws its own picker and walks the file system with "browse".
#include <memory>

#include "shell/bridge.h"
#include "shell/host.h"

namespace velquist::shell {

class DialogFacility : public Facility {
 public:
  explicit DialogFacility(std::shared_ptr<const Host> host) : host_(std::move(host)) {}
  std::string_view id() const override { return "dialog"; }
  void call(std::string_view op, const Json& args, const Caller& caller, Reply reply) override;

  // One folder's entries for the page's picker: {path, parent, home, entries: [{name, path,
  // isDirectory}]}, folders first, then by name.
  static Result<Json> browse(const Json& args);

 private:
  std::shared_ptr<const Host> host_;
};

}  // namespace velquist::shell
