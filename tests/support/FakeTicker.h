#pragma once
// A ticker source for tests: answers each request from a script of answers
// (the old service's bodies, or answers of any kind; then with a default
// body), records every request's URL, and can hold a
// request until the test releases it or the asking worker is ended (then it
// throws platform::ThreadEnded, as the real request does).

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "monitor/TickerSource.h"
#include "platform/text/Text.h"
#include "platform/thread/Thread.h"

namespace testing_support {

class FakeTicker {
 public:
  // Answers, in order, for the next requests; afterwards `SetDefault`'s.
  void Queue(const std::string& body) { Queue(BodyOf(body)); }
  void Queue(monitor::TickerAnswer answer) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(answer));
  }
  void SetDefault(std::string answer) {
    std::lock_guard lock(mutex_);
    default_ = std::move(answer);
  }
  // From now on requests wait until Release() (or the worker's end).
  void Hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void Release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    changed_.notify_all();
  }

  // Forgets the URLs asked for so far (a long run keeps its memory flat).
  void ForgetUrls() {
    std::lock_guard lock(mutex_);
    forgotten_ += requests_.size();
    requests_.clear();
  }
  std::vector<std::string> Urls() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> urls;
    for (const monitor::TickerRequest& r : requests_) urls.push_back(r.url);
    return urls;
  }
  std::vector<monitor::TickerRequest> Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Waits (real time) until `count` requests have come in.
  bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return forgotten_ + requests_.size() >= count; });
  }
  // Requests that are waiting because of Hold().
  int Waiting() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

  monitor::TickerAnswer Fetch(const monitor::TickerRequest& request) {
    platform::CheckEnd();
    std::unique_lock lock(mutex_);
    requests_.push_back(request);
    changed_.notify_all();
    if (held_) {
      ++waiting_;
      changed_.notify_all();
      changed_.wait(lock, platform::CurrentStopToken(), [&] { return !held_; });
      --waiting_;
      changed_.notify_all();
    }
    if (platform::EndRequested()) {
      lock.unlock();
      platform::CheckEnd();
    }
    if (queue_.empty()) return BodyOf(default_);
    monitor::TickerAnswer answer = std::move(queue_.front());
    queue_.pop_front();
    return answer;
  }

  // Waits until `count` requests are held.
  bool WaitForWaiting(int count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return waiting_ >= count; });
  }

 private:
  // The old service's body as the worker reads it: up to its first zero byte.
  static monitor::TickerAnswer BodyOf(const std::string& body) {
    return monitor::TickerAnswer::Body(body.substr(0, body.find('\0')));
  }

  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<monitor::TickerAnswer> queue_;
  std::string default_;
  std::vector<monitor::TickerRequest> requests_;
  std::size_t forgotten_ = 0;
  bool held_ = false;
  int waiting_ = 0;
};

// A ticker answer as the exchange writes it, with `last` as given (a JSON
// string in quotes, or a number).
inline std::string V1TickerBody(const std::string& lastJson) {
  return R"({"date":"1700000000","ticker":{"buy":"33.1","high":"34","last":)" + lastJson +
         R"(,"low":"32","sell":"33.2","vol":"1000"}})";
}

}  // namespace testing_support
