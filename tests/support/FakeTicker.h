#pragma once
// A ticker source for tests: answers each request from a script of answers
// (then with a default answer), records every URL asked for, and can hold a
// request until the test releases it or the asking worker is ended (then it
// throws platform::ThreadEnded, as the real request does).

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/text/Text.h"
#include "platform/thread/Thread.h"

namespace testing_support {

class FakeTicker {
 public:
  // Answers, in order, for the next requests; afterwards `SetDefault`'s.
  void Queue(std::string answer) {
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
    forgotten_ += urls_.size();
    urls_.clear();
  }
  std::vector<std::string> Urls() {
    std::lock_guard lock(mutex_);
    return urls_;
  }
  // Waits (real time) until `count` requests have come in.
  bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return forgotten_ + urls_.size() >= count; });
  }
  // Requests that are waiting because of Hold().
  int Waiting() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

  text::Bytes Fetch(std::string_view url) {
    platform::CheckEnd();
    std::unique_lock lock(mutex_);
    urls_.emplace_back(url);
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
    std::string answer = default_;
    if (!queue_.empty()) {
      answer = std::move(queue_.front());
      queue_.pop_front();
    }
    return text::Bytes(answer.begin(), answer.end());
  }

  // Waits until `count` requests are held.
  bool WaitForWaiting(int count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return waiting_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<std::string> queue_;
  std::string default_;
  std::vector<std::string> urls_;
  std::size_t forgotten_ = 0;
  bool held_ = false;
  int waiting_ = 0;
};

// A ticker answer as the exchange writes it, with `last` as given (a JSON
// string in quotes, or a number).
inline std::string TickerAnswer(const std::string& lastJson) {
  return R"({"date":"1700000000","ticker":{"buy":"33.1","high":"34","last":)" + lastJson +
         R"(,"low":"32","sell":"33.2","vol":"1000"}})";
}

}  // namespace testing_support
