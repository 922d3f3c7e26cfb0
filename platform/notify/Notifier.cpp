/*
 * Keeps the process's current notifier in an atomic pointer that starts at a silent one;
 * installing null points it back there.
 */
#include "platform/notify/Notifier.h"

#include <atomic>

#include "platform/thread/Thread.h"

namespace platform {
namespace {

class SilentNotifier final : public Notifier {
 public:
  // Shows nothing, but a worker whose end was requested still throws, as Show promises.
  void Show(std::string_view, std::string_view, std::string_view) override { CheckEnd(); }
  void Withdraw() override {}
};

SilentNotifier gSilentNotifier;
std::atomic<Notifier*> gNotifier{&gSilentNotifier};

}  // namespace

Notifier& TheNotifier() { return *gNotifier.load(std::memory_order_acquire); }
void InstallNotifier(Notifier* notifier) {
  gNotifier.store(notifier ? notifier : &gSilentNotifier, std::memory_order_release);
}

}  // namespace platform
