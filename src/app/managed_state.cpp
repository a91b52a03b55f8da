#include "app/managed_state.h"

namespace velquist::app {

Status register_managed_state(runtime::StateRegistry& state) {
  return [&]<class... T>(std::type_identity<std::tuple<T...>>) -> Status {
    Status status = ok();
    // In order; the first that fails stops the rest.
    (void)((status = state.manage(std::make_shared<T>()), status.has_value()) && ...);
    return status;
  }(std::type_identity<ManagedObjects>{});
}

}  // namespace velquist::app
