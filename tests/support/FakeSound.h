#pragma once
// A player for tests: remembers what it was asked to play and whether it
// still plays. Thread-safe; like the real player it refuses an ended worker.

#include <mutex>
#include <string>

#include "platform/sound/Sound.h"
#include "platform/thread/Thread.h"

namespace testing_support {

class FakeSound final : public platform::Sound {
 public:
  void Play(std::string_view path, int count) override {
    std::lock_guard lock(mutex_);
    platform::CheckEnd();
    playing_ = true;
    path_ = std::string(path);
    count_ = count;
  }
  void Stop() override {
    std::lock_guard lock(mutex_);
    playing_ = false;
  }
  bool Playing() {
    std::lock_guard lock(mutex_);
    return playing_;
  }
  std::string Path() {
    std::lock_guard lock(mutex_);
    return path_;
  }
  int Count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  bool playing_ = false;
  std::string path_;
  int count_ = 0;
};

}  // namespace testing_support
