#include "platform/services/Application.h"

#include <langinfo.h>

#include <QApplication>
#include <QWidget>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/notify/DBusNotifier.h"
#include "platform/sound/SdlSound.h"
#include "platform/sys/Heap.h"
#include "platform/sys/Report.h"
#include "platform/sys/RunDir.h"
#include "platform/thread/Thread.h"
#include "platform/ui/QtUi.h"
#include "platform/ui/SessionPlatform.h"

namespace platform {
namespace {

// Workers get this long to leave when the program ends.
constexpr std::chrono::milliseconds kWorkerExitWait{3000};
// The default user-interface font's character height.
constexpr int kDefaultFontPixels = 12;

// Window titles are UTF-8, and so must be the character type that Xlib
// converts them with. In a locale whose character set is not (the POSIX
// locale of a machine where none is set up), Qt 6.4 writes a title's WM_NAME
// as a Latin-1 STRING holding the UTF-8 bytes: window managers and tools that
// read WM_NAME show the box's title 信息 garbled and cannot find it by name.
// Qt 6.8 switches the character type to C.UTF-8 itself; this does the same
// on any Qt. Called after QApplication, which sets the locale from the
// environment.
void Utf8CharacterType() {
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
}

}  // namespace

struct Application::Impl {
  int argc = 1;
  char arg0[8] = "zantrel";
  char platformOption[10] = "-platform";
  std::string platformName;
  char* argv[4] = {arg0, nullptr, nullptr, nullptr};
  std::unique_ptr<QApplication> app;
  std::unique_ptr<QtUi> ui;
  std::unique_ptr<Sound> sound;
  std::unique_ptr<Notifier> notifier;
  std::unique_ptr<Clock> clock = MakeSystemClock();
  Console console{WriteStderrLine};
};

Application::Application() : impl_(std::make_unique<Impl>()) {
  ReturnLargeBlocksToTheSystem();
  EnterRunDirectory();
  // An argument rather than an environment variable: nothing the program
  // starts inherits the choice.
  impl_->platformName = ForcedQtPlatform([](const char* name) { return std::getenv(name); });
  if (!impl_->platformName.empty()) {
    impl_->argv[1] = impl_->platformOption;
    impl_->argv[2] = impl_->platformName.data();
    impl_->argc = 3;
  }
  impl_->app = std::make_unique<QApplication>(impl_->argc, impl_->argv);
  Utf8CharacterType();
  if (OnNativeWayland()) {
    // Said once, so that a user who misses the window on top knows why.
    std::fprintf(stderr,
                 "zantrel: running as a native Wayland client: an alert asks for attention "
                 "but cannot keep the window on top or on every workspace\n");
  }
  QFont font = QApplication::font();
  font.setPixelSize(kDefaultFontPixels);
  QApplication::setFont(font);
  impl_->ui = std::make_unique<QtUi>();
  impl_->sound = MakeSdlSound();
  impl_->notifier = MakeDBusNotifier();
  SetThreadEventPump([] { QCoreApplication::processEvents(QEventLoop::AllEvents); });
}

Application::~Application() {
  if (EndAllThreads(kWorkerExitWait) > 0) {
    // A thread still runs: a worker stuck in a call that ignores its end, or
    // the connection to a session bus that never answers. Tearing the toolkit
    // down under it would crash, and so would exit(), which runs the static
    // destructors the thread may still use. The window is closed and the user
    // is done: leave at once, with what was written flushed.
    std::fprintf(stderr, "zantrel: a thread did not end in time; leaving without cleaning up\n");
    std::fflush(nullptr);
    std::_Exit(0);
  }
  SetThreadEventPump({});
  impl_->notifier.reset();
  impl_->sound.reset();
  impl_->ui.reset();
  impl_->app.reset();
}

Ui& Application::ui() { return *impl_->ui; }
Sound& Application::sound() { return *impl_->sound; }
Notifier& Application::notifier() { return *impl_->notifier; }
Clock& Application::clock() { return *impl_->clock; }
Console& Application::console() { return impl_->console; }
UserEnvironment Application::environment() const { return ProcessUserEnvironment(); }

bool Application::LoadWindow(const WindowDesc& desc) {
  // The welcome box may be the only window for a while: closing it must not
  // end the program.
  QApplication::setQuitOnLastWindowClosed(false);
  QWidget* window = impl_->ui->Build(desc);
  if (!window) {
    std::fprintf(stderr, "zantrel: the window could not be built\n");
    QApplication::setQuitOnLastWindowClosed(true);
    return false;
  }
  QPointer<QWidget> guard(window);
  if (desc.onCreated) {
    try {
      desc.onCreated();
    } catch (...) {
      ReportException("the window's set-up");
    }
  }
  if (guard) impl_->ui->Show(window, desc);
  QApplication::setQuitOnLastWindowClosed(true);
  return guard != nullptr;
}

int Application::Run() { return QApplication::exec(); }

}  // namespace platform
