#pragma once
// Internal to the script engine: the time and heap budget of one engine's
// calls, and the state of the call in progress.

#include <chrono>
#include <cstddef>
#include <stop_token>

#include "platform/script/ScriptEngine.h"

namespace platform::script::detail {

// How a call is ended. Script code is ended by the interrupt counter: once
// the call is doomed (past its deadline, its thread's end requested, or its
// live data at the heap's limit), Expired() answers yes at every check, so
// the engine unwinds through every catch and finally of the script. The
// heap's limit is met in two steps: the first refused allocation makes the
// engine collect garbage and ask again, and a second refusal dooms the call.
// Two things keep the end quick:
//  - a doomed call may still allocate, from a reserve between the normal
//    limit (the soft cap) and the hard cap, so that the errors thrown while
//    unwinding can be made. Otherwise every refused allocation would cost the
//    engine's last-ditch collections, ten passes over the whole heap each.
//  - a grace period after the doom, after which every allocation is refused:
//    built-ins that loop without running script code (a huge join) allocate
//    as they go, and so they end as well.
// Outside a call nothing expires, and only the hard cap applies.
class Budget {
 public:
  using Clock = std::chrono::steady_clock;

  // A block from this size up is a reason to read the clock at once.
  static constexpr std::size_t kLargeBlock = std::size_t{64} << 10;

  explicit Budget(const ScriptLimits& limits);

  std::size_t HardCap() const { return hardCap_; }
  std::size_t SoftCap() const { return softCap_; }

  // Starts a call: its deadline runs from now, and `stop` ends it early.
  void Arm(std::stop_token stop);
  void Disarm();
  bool Armed() const { return armed_; }

  // Why the call in progress is doomed; kNone while it is not.
  ScriptFailure Doom() const { return doom_; }
  bool Doomed() const { return doom_ != ScriptFailure::kNone; }

  // Sticky within a call: once doomed, the engine keeps being told so until
  // it has unwound every catch in the script.
  bool Expired();

  // May the heap, holding `held` bytes from the system, take `extra` more,
  // for a block of `block` bytes?
  bool Admit(std::size_t held, std::size_t extra, std::size_t block);

 private:
  Clock::duration Grace() const;
  void DoomFor(ScriptFailure why, Clock::time_point at);

  std::chrono::milliseconds budget_;
  std::size_t hardCap_;  // what the heap never passes
  std::size_t softCap_;  // the limit of a call that is not doomed

  bool armed_ = false;
  Clock::time_point deadline_;
  std::stop_token stop_;
  ScriptFailure doom_ = ScriptFailure::kNone;  // the first cause
  Clock::time_point doomedAt_;
  bool cutOff_ = false;   // the grace is over: no more growth
  bool pressed_ = false;  // the last allocation met the soft cap
  unsigned tick_ = 0;
};

// Arms a budget for one call on the calling thread and disarms it however
// the call ends. While it lives, Current() gives that budget: the engine's
// stack-check hook, which gets no heap, ends a doomed call through it.
class CallScope {
 public:
  CallScope(Budget& budget, std::stop_token stop);
  ~CallScope();
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

  // The budget of the call running on the calling thread; nullptr outside.
  static Budget* Current();

 private:
  Budget& budget_;
  Budget* outer_;
};

}  // namespace platform::script::detail
