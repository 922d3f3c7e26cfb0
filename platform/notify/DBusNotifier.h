#pragma once
// Notes through the desktop's notification service
// (org.freedesktop.Notifications) on the session D-Bus.

#include <memory>
#include <string>

#include "platform/notify/Notifier.h"

namespace platform {

// Made and destroyed on the window thread, whose event loop carries every
// exchange with the bus; nothing here ever waits for the bus. The bus is
// reached on the first note, from a thread of its own. `busAddress` empty:
// the session bus that the environment names; otherwise a D-Bus address
// (tests use a private bus).
std::unique_ptr<Notifier> MakeDBusNotifier(const std::string& busAddress = {});

}  // namespace platform
