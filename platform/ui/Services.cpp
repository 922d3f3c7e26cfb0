/*
 * Keeps the program's Ui in an atomic pointer: TheUi returns whatever InstallUi stored last, and
 * null selects QuietUi, whose reads and message boxes give empty or 0 and whose writes do nothing.
 */
#include <atomic>

#include "platform/thread/Thread.h"
#include "platform/ui/Ui.h"

namespace platform {
namespace {

class QuietUi final : public Ui {
 public:
  text::Text GetText(std::string_view, int) override { return {}; }
  void SetText(std::string_view, int, std::string_view) override {}
  std::int64_t GetInt(std::string_view, int) override { return 0; }
  void SetInt(std::string_view, int, std::int64_t) override {}
  text::Text ComboItemText(std::string_view, int) override { return {}; }
  void SetStatusText(std::string_view, int, std::string_view) override {}
  int MessageBox(std::string_view, int, std::string_view) override { return 0; }
  // There is no window thread here: fn runs on the caller, with the end check before and after it.
  void RunOnWindowThread(std::function<void()> fn) override {
    CheckEnd();
    fn();
    CheckEnd();
  }
};

QuietUi gQuietUi;
std::atomic<Ui*> gUi{&gQuietUi};

}  // namespace

Ui& TheUi() { return *gUi.load(std::memory_order_acquire); }
void InstallUi(Ui* ui) { gUi.store(ui ? ui : &gQuietUi, std::memory_order_release); }

}  // namespace platform
