/*
 * Gives each thread a context in one registry, keyed by a handle, so threads started here can be
 * asked to end, waited for with a timeout and sent messages; any other thread gets a context the
 * first time it asks for one. A context holds a stop source, a message queue and a finished flag
 * guarded by its own mutex, and an event descriptor that is signalled for each post and each end
 * request. A started worker runs its routine, unwinds on ThreadEnded, marks itself finished, and
 * is joined and forgotten by a later StartThread, JoinThread or EndAllThreads. A thread that polls
 * MessageFd calls ProcessEvents when it turns readable.
 */
#include "platform/thread/Thread.h"

#include <pthread.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/thread/EventFd.h"

namespace platform {
namespace {

// Shared by the registry, the thread's own tCurrent and every caller that got it from Find, so it
// lives until the last of them lets go; mutex guards finished and messages.
struct Context {
  ThreadHandle handle = 0;
  std::stop_source stop;
  bool stoppable = false;  // only threads started here can be ended

  std::mutex mutex;
  std::condition_variable finishedCv;
  bool finished = false;
  std::deque<std::function<void()>> messages;
  std::function<void()> pump;
  EventFd wake;  // signalled for a message or the end request
  std::thread thread;
};

struct Registry {
  std::mutex mutex;
  // Handles start at 1, so the 0 that StartThread returns when no thread could be made is never a
  // real handle.
  ThreadHandle next = 1;
  std::map<ThreadHandle, std::shared_ptr<Context>> contexts;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // outlives every thread
  return *registry;
}

// A context made here for a thread not started by StartThread is never reaped, because
// ReapFinished takes only stoppable ones.
thread_local std::shared_ptr<Context> tCurrent;

std::shared_ptr<Context> Find(ThreadHandle h) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  auto it = r.contexts.find(h);
  return it == r.contexts.end() ? nullptr : it->second;
}

// Made on first use; the registry lock covers only the handle and the map, since tCurrent belongs
// to this thread alone.
Context& Current() {
  if (!tCurrent) {
    auto ctx = std::make_shared<Context>();
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    ctx->handle = r.next++;
    r.contexts[ctx->handle] = ctx;
    tCurrent = ctx;
  }
  return *tCurrent;
}

// Joins and forgets the started threads that have finished.
void ReapFinished() {
  // Joining happens after the registry lock is released, so Find and the rest are not held up
  // while a finished worker still winds down after setting its flag.
  std::vector<std::shared_ptr<Context>> done;
  {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    for (auto it = r.contexts.begin(); it != r.contexts.end();) {
      // The lock order is the registry mutex before a context's mutex; the rest of this file takes
      // a context's mutex only after Find has let the registry lock go.
      std::lock_guard ctxLock(it->second->mutex);
      if (it->second->stoppable && it->second->finished) {
        done.push_back(it->second);
        it = r.contexts.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& ctx : done) {
    if (ctx->thread.joinable()) ctx->thread.join();
  }
}

}  // namespace

ThreadHandle StartThread(std::function<void()> routine) {
  // Reaping here keeps the registry from growing with each worker that ended without being joined.
  ReapFinished();
  auto ctx = std::make_shared<Context>();
  ctx->stoppable = true;
  {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    ctx->handle = r.next++;
    r.contexts[ctx->handle] = ctx;
  }
  // std::thread throws std::system_error when no thread can be made; the entry is then removed and
  // 0 returned.
  try {
    ctx->thread = std::thread([ctx, routine = std::move(routine)] {
      pthread_setname_np(pthread_self(), "worker");  // as tools like top show it
      // With tCurrent set, EndThread and CheckEnd on this worker find its own context.
      tCurrent = ctx;
      try {
        // An end requested between registration and this point skips the routine altogether.
        if (!ctx->stop.stop_requested()) routine();
      } catch (const ThreadEnded&) {
        // The requested end: the worker has unwound.
      } catch (const std::exception& e) {
        // A worker has no one to report its failure to but the log.
        std::fprintf(stderr, "zantrel: worker ended by an unexpected exception: %s\n", e.what());
      } catch (...) {
        std::fprintf(stderr, "zantrel: worker ended by an unexpected exception of unknown type\n");
      }
      {
        // finished is set under the mutex so that PostThreadMessage refuses from now on and the
        // waiters' predicates see it; clearing the queue drops the closures no one will run.
        std::lock_guard lock(ctx->mutex);
        ctx->messages.clear();
        ctx->finished = true;
      }
      ctx->finishedCv.notify_all();
      tCurrent.reset();
    });
  } catch (const std::system_error&) {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    r.contexts.erase(ctx->handle);
    return 0;
  }
  return ctx->handle;
}

void EndThread(ThreadHandle h) {
  auto ctx = Find(h);
  if (!ctx || !ctx->stoppable) return;
  ctx->stop.request_stop();
  ctx->wake.Signal();
  // Ending oneself throws at once, so the routine unwinds to the catch in StartThread; another
  // thread sees the request only at its next CheckEnd, EndRequested or stop token check.
  if (tCurrent && tCurrent->handle == h) throw ThreadEnded{};
}

bool JoinThread(ThreadHandle h, std::chrono::milliseconds timeout) {
  auto ctx = Find(h);
  // An unknown handle counts as joined, as does one already reaped.
  if (!ctx || !ctx->stoppable) return true;
  if (tCurrent && tCurrent->handle == h) return false;  // a thread cannot join itself
  {
    std::unique_lock lock(ctx->mutex);
    // wait_for with a predicate gives false only when the timeout passed with finished still
    // false.
    if (!ctx->finishedCv.wait_for(lock, timeout, [&] { return ctx->finished; })) return false;
  }
  ReapFinished();
  return true;
}

int EndAllThreads(std::chrono::milliseconds timeout) {
  std::vector<std::shared_ptr<Context>> all;
  {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    for (auto& [h, ctx] : r.contexts) {
      // The calling thread is left out so it never waits for itself.
      if (ctx->stoppable && ctx.get() != tCurrent.get()) all.push_back(ctx);
    }
  }
  // Every worker is told first and all then share one deadline, so with three workers and 500 ms
  // the whole call waits at most about 500 ms, not 1500.
  for (auto& ctx : all) {
    ctx->stop.request_stop();
    ctx->wake.Signal();
  }
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int running = 0;
  for (auto& ctx : all) {
    std::unique_lock lock(ctx->mutex);
    if (!ctx->finishedCv.wait_until(lock, deadline, [&] { return ctx->finished; })) ++running;
  }
  ReapFinished();
  return running;
}

ThreadHandle CurrentThread() { return Current().handle; }

// Unlike Current, this makes no context: a thread without one reads false.
bool EndRequested() { return tCurrent && tCurrent->stop.stop_requested(); }

void CheckEnd() {
  if (EndRequested()) throw ThreadEnded{};
}

std::stop_token CurrentStopToken() { return Current().stop.get_token(); }

std::stop_token StopTokenOf(ThreadHandle h) {
  auto ctx = Find(h);
  // A default stop_token has no stop state, so for an unknown handle stop_requested() is always
  // false.
  return ctx ? ctx->stop.get_token() : std::stop_token();
}

bool PostThreadMessage(ThreadHandle h, std::function<void()> message) {
  auto ctx = Find(h);
  if (!ctx) return false;
  {
    std::lock_guard lock(ctx->mutex);
    // Refusing once finished or ending keeps a message out of a queue that the worker has cleared
    // or will clear without running it.
    if (ctx->finished || ctx->stop.stop_requested()) return false;
    ctx->messages.push_back(std::move(message));
  }
  ctx->wake.Signal();
  return true;
}

void ProcessEvents() {
  Context& ctx = Current();
  // Draining before reading the queue means a post that lands afterwards signals again and the
  // descriptor polls readable next time; draining after the loop could lose that post.
  ctx.wake.Drain();
  for (;;) {
    // An end request stops the loop before the next message and skips the pump; the rest stay
    // queued until the worker finishes and clears them.
    if (ctx.stop.stop_requested()) return;
    std::function<void()> message;
    {
      std::lock_guard lock(ctx.mutex);
      // One message is taken per lock and run outside it, so a message may post to this same
      // thread without deadlock.
      if (ctx.messages.empty()) break;
      message = std::move(ctx.messages.front());
      ctx.messages.pop_front();
    }
    message();
  }
  if (ctx.pump) ctx.pump();
}

int MessageFd() { return Current().wake.Fd(); }

void SetThreadEventPump(std::function<void()> pump) { Current().pump = std::move(pump); }

}  // namespace platform
