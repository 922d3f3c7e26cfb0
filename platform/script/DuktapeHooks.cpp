// The hooks that our Duktape configuration calls (see CMakeLists.txt): the
// time-out check of the interrupt counter and the native stack check.
#include <pthread.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "duktape.h"
#include "platform/script/Budget.h"
#include "platform/script/EngineHeap.h"

// Duktape's time-out check, every 1024 instructions; `udata` is the heap.
extern "C" int zantrel_script_expired(void* udata) {
  return udata && static_cast<platform::script::detail::Heap*>(udata)->budget.Expired() ? 1 : 0;
}

namespace {
// The lowest address that the calling thread's stack may reach before a
// script's recursion is cut off; 0 when unknown.
std::uintptr_t StackFloor() {
  thread_local std::uintptr_t floor = [] {
    std::uintptr_t result = 0;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* base = nullptr;
      std::size_t size = 0;
      if (pthread_attr_getstack(&attr, &base, &size) == 0 && base) {
        // Headroom for the frames between two checks, larger where the
        // sanitizers widen them.
#if defined(__SANITIZE_ADDRESS__)
        constexpr std::size_t kMargin = std::size_t{2} << 20;
#else
        constexpr std::size_t kMargin = std::size_t{512} << 10;
#endif
        result = reinterpret_cast<std::uintptr_t>(base) + std::min(size / 4, kMargin);
      }
      pthread_attr_destroy(&attr);
    }
    return result;
  }();
  return floor;
}
}  // namespace

// Duktape checks the stack at every function call, and that is where a
// doomed call is ended too: the interrupt counter fires only every 1024
// instructions, and a loop calling a heavy built-in (a reverse of a big typed
// array) runs for many seconds in that many instructions.
extern "C" int zantrel_script_stack_low(void) {
  auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  std::uintptr_t floor = StackFloor();
  if (floor != 0 && here < floor) return 1;
  platform::script::detail::Budget* budget = platform::script::detail::CallScope::Current();
  return budget && budget->Expired() ? 1 : 0;
}
