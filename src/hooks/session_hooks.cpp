#include "hooks/session_hooks.h"

namespace velquist::hooks {

// No hook documents yet: every CLI starts with an empty set-up.
Result<HookSetup> setup_session_hooks(std::string_view, const std::filesystem::path&, std::string_view,
                                      bool) {
  return HookSetup{};
}

}  // namespace velquist::hooks
