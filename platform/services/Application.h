#pragma once
// The program's services, made and owned in one place: the window toolkit
// for the life of one object, on the thread that creates it (the window
// thread), and with it the window services, the sound player, the desktop
// notes, the clock and the console on standard error. The program gets each
// service from here and hands it on to what uses it; nothing looks a service
// up by itself.
//
// Creating it makes the run directory the current directory; destroying it
// ends and joins the workers that still run (a bounded wait) before the
// services and the toolkit are torn down.

#include <memory>

#include "platform/clock/Clock.h"
#include "platform/notify/Notifier.h"
#include "platform/sound/Sound.h"
#include "platform/sys/Console.h"
#include "platform/sys/UserDirs.h"
#include "platform/ui/Ui.h"
#include "platform/ui/Window.h"

namespace platform {

class Application {
 public:
  Application();
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // The services, each valid for the life of this object.
  Ui& ui();
  Sound& sound();
  Notifier& notifier();
  Clock& clock();
  Console& console();
  // The process's environment, for finding the user's data directory.
  UserEnvironment environment() const;

  // Creates the window hidden, then its controls; runs the created handler;
  // then shows it. False when the window could not be built.
  bool LoadWindow(const WindowDesc& desc);

  // The event loop: returns when the program's last window has closed.
  int Run();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
