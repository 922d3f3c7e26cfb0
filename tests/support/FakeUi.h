#pragma once
// In-memory window services for tests: properties, combo items and status
// parts kept in maps, every write recorded in order. Thread-safe, so a worker
// under test may call it. Message boxes answer at once unless a test sets a
// handler.

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/thread/Thread.h"
#include "platform/ui/Ui.h"

namespace testing_support {

class FakeUi final : public platform::Ui {
 public:
  struct Write {
    std::string control;
    int property;  // -1 for a status bar part (then `part` is set)
    int part = -1;
    text::Text text;
    std::int64_t value = 0;
    bool operator==(const Write&) const = default;
  };

  text::Text GetText(std::string_view control, int property) override {
    platform::CheckEnd();
    std::lock_guard lock(mutex_);
    return texts_[Key(control, property)];
  }
  void SetText(std::string_view control, int property, std::string_view value) override {
    std::lock_guard lock(mutex_);
    platform::CheckEnd();  // under the lock: an ended worker never writes after it
    texts_[Key(control, property)] = text::Text(value);
    Record({std::string(control), property, -1, text::Text(value), 0});
  }
  std::int64_t GetInt(std::string_view control, int property) override {
    platform::CheckEnd();
    std::lock_guard lock(mutex_);
    auto it = ints_.find(Key(control, property));
    if (it != ints_.end()) return it->second;
    return property == platform::kPropBackColor   ? platform::kDefaultColor
           : property == platform::kPropSelection ? -1
                                                  : 0;
  }
  void SetInt(std::string_view control, int property, std::int64_t value) override {
    std::lock_guard lock(mutex_);
    platform::CheckEnd();  // under the lock: an ended worker never writes after it
    if (property == platform::kPropSelection) {
      auto& items = items_[std::string(control)];
      value = std::clamp<std::int64_t>(value, -1, static_cast<std::int64_t>(items.size()) - 1);
    }
    ints_[Key(control, property)] = value;
    Record({std::string(control), property, -1, {}, value});
  }
  text::Text ComboItemText(std::string_view control, int index) override {
    platform::CheckEnd();
    std::lock_guard lock(mutex_);
    auto& items = items_[std::string(control)];
    if (index < 0 || index >= static_cast<int>(items.size())) return {};
    return items[static_cast<std::size_t>(index)];
  }
  void SetStatusText(std::string_view control, int part, std::string_view value) override {
    std::lock_guard lock(mutex_);
    platform::CheckEnd();  // under the lock: an ended worker never writes after it
    status_[Key(control, part)] = text::Text(value);
    Record({std::string(control), -1, part, text::Text(value), 0});
  }
  void SetStatusTip(std::string_view control, int part, std::string_view value) override {
    std::lock_guard lock(mutex_);
    platform::CheckEnd();
    tips_[Key(control, part)] = text::Text(value);
  }
  int MessageBox(std::string_view message, int flags, std::string_view title) override {
    platform::CheckEnd();
    std::function<int(const text::Text&, int, const text::Text&)> handler;
    {
      std::lock_guard lock(mutex_);
      boxes_.push_back(text::Text(message));
      handler = boxHandler_;
    }
    int result = handler ? handler(text::Text(message), flags, text::Text(title)) : 1;
    platform::CheckEnd();  // a box that its worker's end closed answers nothing
    return result;
  }
  // The calling thread stands in for the window thread: one such call runs
  // at a time (outside the fake's own lock, so `fn` may call the fake), a
  // worker ended before its turn runs nothing, and one ended meanwhile
  // throws afterwards.
  void RunOnWindowThread(std::function<void()> fn) override {
    {
      std::lock_guard lock(window_);
      platform::CheckEnd();
      fn();
    }
    platform::CheckEnd();
  }

  // Test set-up and inspection.
  void SetItems(std::string_view control, text::TextArray items) {
    std::lock_guard lock(mutex_);
    items_[std::string(control)] = std::move(items);
  }
  text::Text StatusText(std::string_view control, int part) {
    std::lock_guard lock(mutex_);
    return status_[Key(control, part)];
  }
  text::Text StatusTip(std::string_view control, int part) {
    std::lock_guard lock(mutex_);
    return tips_[Key(control, part)];
  }
  std::vector<Write> Writes() {
    std::lock_guard lock(mutex_);
    return writes_;
  }
  void ClearWrites() {
    std::lock_guard lock(mutex_);
    writes_.clear();
    writers_.clear();
  }
  // How many of the recorded writes thread `h` made.
  std::size_t WritesBy(platform::ThreadHandle h) {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count(writers_.begin(), writers_.end(), h));
  }
  std::vector<text::Text> Boxes() {
    std::lock_guard lock(mutex_);
    return boxes_;
  }
  void OnMessageBox(std::function<int(const text::Text&, int, const text::Text&)> handler) {
    std::lock_guard lock(mutex_);
    boxHandler_ = std::move(handler);
  }

 private:
  void Record(Write write) {  // with mutex_ held
    writes_.push_back(std::move(write));
    writers_.push_back(platform::CurrentThread());
  }
  static std::string Key(std::string_view control, int n) {
    return std::string(control) + "#" + std::to_string(n);
  }

  std::mutex mutex_;
  std::recursive_mutex window_;
  std::map<std::string, text::Text> texts_;
  std::map<std::string, std::int64_t> ints_;
  std::map<std::string, text::TextArray> items_;
  std::map<std::string, text::Text> status_;
  std::map<std::string, text::Text> tips_;
  std::vector<Write> writes_;
  std::vector<platform::ThreadHandle> writers_;
  std::vector<text::Text> boxes_;
  std::function<int(const text::Text&, int, const text::Text&)> boxHandler_;
};

}  // namespace testing_support
