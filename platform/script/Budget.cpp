#include "platform/script/Budget.h"

#include <algorithm>

namespace platform::script::detail {
namespace {

thread_local Budget* tCurrent = nullptr;

}  // namespace

Budget::Budget(const ScriptLimits& limits)
    : budget_(limits.budget),
      hardCap_(limits.heapCap),
      softCap_(limits.heapCap - limits.heapCap / 8) {}

void Budget::Arm(std::stop_token stop) {
  stop_ = std::move(stop);
  // A day stands for "no budget" and keeps the sum from overflowing.
  deadline_ = Clock::now() + std::min<std::chrono::milliseconds>(budget_, std::chrono::hours(24));
  doom_ = ScriptFailure::kNone;
  cutOff_ = pressed_ = false;
  armed_ = true;
}

void Budget::Disarm() {
  armed_ = false;
  stop_ = {};
}

Budget::Clock::duration Budget::Grace() const {
  auto grace = std::chrono::duration_cast<Clock::duration>(budget_) / 4;
  return std::clamp<Clock::duration>(grace, std::chrono::milliseconds(20),
                                     std::chrono::milliseconds(250));
}

void Budget::DoomFor(ScriptFailure why, Clock::time_point at) {
  if (Doomed()) return;
  doom_ = why;
  doomedAt_ = at;
}

bool Budget::Expired() {
  if (!armed_) return false;
  if (Doomed()) return true;
  if (stop_.stop_requested()) {
    DoomFor(ScriptFailure::kStopped, Clock::now());
  } else if (auto now = Clock::now(); now >= deadline_) {
    DoomFor(ScriptFailure::kTimeout, now);
  }
  return Doomed();
}

bool Budget::Admit(std::size_t held, std::size_t extra, std::size_t block) {
  if (!armed_) return extra <= hardCap_ && held <= hardCap_ - extra;
  // The clock is read on every 16th allocation and for every large block
  // (the lexer and string builders grow one buffer without running script
  // code); the interrupt counter covers script code in between.
  bool clock = (++tick_ & 15) == 0 || block >= kLargeBlock;
  if (!Doomed()) {
    if (stop_.stop_requested()) {
      DoomFor(ScriptFailure::kStopped, Clock::now());
    } else if (clock) {
      if (auto now = Clock::now(); now >= deadline_) DoomFor(ScriptFailure::kTimeout, now);
    }
  } else if (cutOff_ || (clock && Clock::now() >= doomedAt_ + Grace())) {
    cutOff_ = true;
    return false;
  }
  if (!Doomed()) {
    if (extra <= softCap_ && held <= softCap_ - extra) {
      pressed_ = false;
      return true;
    }
    // The first refusal makes the engine collect garbage and ask again; only
    // a second one means the script's live data has reached the limit.
    if (!pressed_) {
      pressed_ = true;
      return false;
    }
    DoomFor(ScriptFailure::kMemory, Clock::now());
  }
  return extra <= hardCap_ && held <= hardCap_ - extra;
}

CallScope::CallScope(Budget& budget, std::stop_token stop) : budget_(budget), outer_(tCurrent) {
  tCurrent = &budget_;
  budget_.Arm(std::move(stop));
}

CallScope::~CallScope() {
  budget_.Disarm();
  tCurrent = outer_;
}

Budget* CallScope::Current() { return tCurrent; }

}  // namespace platform::script::detail
