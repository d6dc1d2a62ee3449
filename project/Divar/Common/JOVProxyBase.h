// The base of the proxies through which the user-interface thread reaches engine objects living on
// other threads. A proxy holds its engine object weakly: every forwarding call first locks it into a
// strong reference for the call's length, and a proxy whose object is gone answers with the neutral
// value of the call. Each instantiation keeps a registry of its live proxies, so that the engine finds
// the proxy that already stands for an object (find-or-create) and one object shows as one proxy.
#pragma once

#include <memory>
#include <mutex>
#include <set>

#include "JOVEngineTypes.h"
#include "JOVObject.h"

template <typename Object, typename Proxy>
class JOVProxyBase : public std::enable_shared_from_this<Proxy>, public JOVObject {
 public:
  ~JOVProxyBase() override {
    std::lock_guard lock(mutex());
    auto& db = proxies();
    auto i = db.find(this);
    // A proxy leaves its registry only here; missing, the registry is broken: the program ends.
    if (i == db.end()) brokenRegistry();
    db.erase(i);
  }

  // A new proxy for `object` (which may be empty: the proxy is then dead from the start).
  static std::shared_ptr<Proxy> createProxy(const std::shared_ptr<Object>& object) {
    std::lock_guard lock(mutex());
    std::shared_ptr<Proxy> proxy(new Proxy());
    proxy->object_ = object;
    proxy->attach();
    return proxy;
  }

  // The proxy with the lowest address whose object is `object`; an empty argument finds a dead proxy.
  static std::shared_ptr<Proxy> findProxy(const std::shared_ptr<Object>& object) {
    std::lock_guard lock(mutex());
    for (JOVProxyBase* base : proxies()) {
      if (base->object_.lock() != object) continue;
      // One whose last owner let go is on its way out of the registry.
      if (auto self = base->weak_from_this().lock()) return self;
    }
    return {};
  }

  static std::shared_ptr<Proxy> findOrCreateProxy(const std::shared_ptr<Object>& object) {
    if (auto found = findProxy(object)) return found;
    return createProxy(object);
  }

  virtual void attach() {}
  virtual bool isAlive() const { return !object_.expired(); }

 protected:
  JOVProxyBase() {
    std::lock_guard lock(mutex());
    proxies().insert(this);
  }

  // Calls `call` with the engine object held for the call; `neutral` when the object is gone.
  template <typename R, typename F>
  R forward(F&& call, R neutral = R{}) const {
    std::shared_ptr<Object> object = object_.lock();
    if (!object) return neutral;
    return call(*object);
  }
  std::shared_ptr<Object> lockObject() const { return object_.lock(); }

 private:
  [[noreturn]] static void brokenRegistry() {
    throw EngineException(__FILE__, __LINE__, "i!=db->end()", "my instace not found.");
  }
  static std::recursive_mutex& mutex() {
    static auto* instance = new std::recursive_mutex;
    return *instance;
  }
  static std::set<JOVProxyBase*>& proxies() {
    static auto* instance = new std::set<JOVProxyBase*>;
    return *instance;
  }

  std::weak_ptr<Object> object_;
};
