/*
 * Maps the numeric handles of the Internet layer to the session, connection or request each stands
 * for, all under one mutex. A connection holds its session, and a request its connection, by
 * shared pointer, so closing a parent handle leaves its children working. Handles count up from 1,
 * which leaves 0 free as the failure value.
 */
#pragma once
// Internal to the Internet handle layer: what its handles stand for, and the
// process's table of them.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/net/CurlPool.h"
#include "platform/net/Internet.h"

namespace platform::net::detail {

struct Session {
  std::string agent;
  bool useProxy = false;
  std::map<std::string, std::string> proxyByScheme;  // "" for every scheme
  std::vector<std::string> bypass;
};

struct Connection {
  std::shared_ptr<Session> session;
  std::string host;
  int port = 0;
};

struct Request {
  std::shared_ptr<Connection> connection;
  std::string verb;
  std::string url;
  std::uint32_t flags = 0;
  std::shared_ptr<Transfer> transfer;
};

using Object =
    std::variant<std::shared_ptr<Session>, std::shared_ptr<Connection>, std::shared_ptr<Request>>;

struct HandleTable {
  std::mutex mutex;
  InternetHandle next = 1;
  std::map<InternetHandle, Object> objects;

  InternetHandle Add(Object o) {
    std::lock_guard lock(mutex);
    InternetHandle h = next++;
    objects.emplace(h, std::move(o));
    return h;
  }
  template <typename T>
  std::shared_ptr<T> Get(InternetHandle h) {
    std::lock_guard lock(mutex);
    auto it = objects.find(h);
    if (it == objects.end()) return nullptr;
    // A handle of another kind yields null, just as an unknown one does, so callers check a single
    // case.
    auto* p = std::get_if<std::shared_ptr<T>>(&it->second);
    return p ? *p : nullptr;
  }
  // Hands the object back so the caller can act on it after the lock is released, as
  // InternetCloseHandle does when it abandons a request's transfer.
  std::optional<Object> Remove(InternetHandle h) {
    std::lock_guard lock(mutex);
    auto it = objects.find(h);
    if (it == objects.end()) return std::nullopt;
    Object o = std::move(it->second);
    objects.erase(it);
    return o;
  }
  int Count() {
    std::lock_guard lock(mutex);
    return static_cast<int>(objects.size());
  }
};

// The process's handles.
HandleTable& Handles();

}  // namespace platform::net::detail
