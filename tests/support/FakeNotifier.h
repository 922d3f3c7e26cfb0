#pragma once
// A notifier for tests: keeps every note put up, and whether the last one is
// still up. Thread-safe; like the real one it refuses an ended worker.

#include <mutex>
#include <string>
#include <vector>

#include "platform/notify/Notifier.h"
#include "platform/thread/Thread.h"

namespace testing_support {

class FakeNotifier final : public platform::Notifier {
 public:
  struct Note {
    std::string title, body, icon;  // GBK
    bool operator==(const Note&) const = default;
  };

  void Show(std::string_view title, std::string_view body, std::string_view iconPath) override {
    std::lock_guard lock(mutex_);
    platform::CheckEnd();  // under the lock: an ended worker never shows after it
    notes_.push_back({std::string(title), std::string(body), std::string(iconPath)});
    up_ = true;
  }
  void Withdraw() override {
    std::lock_guard lock(mutex_);
    ++withdrawals_;
    up_ = false;
  }

  std::vector<Note> Notes() {
    std::lock_guard lock(mutex_);
    return notes_;
  }
  bool Up() {
    std::lock_guard lock(mutex_);
    return up_;
  }
  int Withdrawals() {
    std::lock_guard lock(mutex_);
    return withdrawals_;
  }

 private:
  std::mutex mutex_;
  std::vector<Note> notes_;
  bool up_ = false;
  int withdrawals_ = 0;
};

}  // namespace testing_support
