#pragma once
// The managed state of the running application: at most one object of each type, lent to the
// commands that name it.
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>

#include "platform/log.h"
#include "platform/result.h"

namespace velquist::runtime {

std::string demangled_type_name(const std::type_info& type);

class StateRegistry {
 public:
  template <class T>
  Status manage(std::shared_ptr<T> object) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = objects_.try_emplace(std::type_index(typeid(T)), std::move(object));
    if (!inserted) {
      return failf("state for type '{}' is already being managed", demangled_type_name(typeid(T)));
    }
    return ok();
  }

  // Answers nullptr when the type was never registered.
  template <class T>
  std::shared_ptr<T> try_state() const {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(std::type_index(typeid(T)));
    if (it == objects_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  // Every command's managed objects are registered before the first call, so a miss is a bug.
  template <class T>
  std::shared_ptr<T> state() const {
    auto object = try_state<T>();
    if (!object) {
      platform::log("state() called before manage() for {}", demangled_type_name(typeid(T)));
      std::abort();
    }
    return object;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> objects_;
};

}  // namespace velquist::runtime
