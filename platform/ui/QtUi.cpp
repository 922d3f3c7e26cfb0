#include "platform/ui/QtUi.h"

#include <QMessageBox>
#include <memory>
#include <type_traits>

#include "platform/thread/Thread.h"
#include "platform/ui/ControlProperties.h"
#include "platform/ui/MessageBoxes.h"
#include "platform/ui/QtText.h"
#include "platform/ui/StatusBar.h"
#include "platform/ui/WindowPlacement.h"

namespace platform {

QtUi::QtUi() = default;

QtUi::~QtUi() {
  for (auto& box : workerBoxes_) delete box.data();
  for (auto& [name, w] : controls_) {
    if (w && w->isWindow()) delete w.data();
  }
}

template <class Fn>
auto QtUi::OnGui(Fn fn) -> decltype(fn()) {
  using R = decltype(fn());
  CheckEnd();
  if (window_.IsCurrent()) return fn();
  if constexpr (std::is_void_v<R>) {
    window_.Run(std::move(fn));
  } else {
    // Shared with the window thread, which may still run `fn` after an ended
    // worker has stopped waiting.
    auto result = std::make_shared<R>();
    window_.Run([result, fn = std::move(fn)] { *result = fn(); });
    return std::move(*result);
  }
}

QWidget* QtUi::Find(std::string_view name) const {
  auto it = controls_.find(name);
  return it == controls_.end() ? nullptr : it->second.data();
}

text::Text QtUi::GetText(std::string_view control, int property) {
  return OnGui([this, name = std::string(control), property]() -> text::Text {
    QWidget* w = Find(name);
    return w ? ReadText(w, property) : text::Text();
  });
}

void QtUi::SetText(std::string_view control, int property, std::string_view value) {
  OnGui([this, name = std::string(control), property, value = ToQt(value)] {
    if (QWidget* w = Find(name)) WriteText(w, property, value);
  });
}

std::int64_t QtUi::GetInt(std::string_view control, int property) {
  return OnGui([this, name = std::string(control), property]() -> std::int64_t {
    QWidget* w = Find(name);
    return w ? ReadInt(w, property) : 0;
  });
}

void QtUi::SetInt(std::string_view control, int property, std::int64_t value) {
  OnGui([this, name = std::string(control), property, value] {
    if (QWidget* w = Find(name)) WriteInt(w, property, value);
  });
}

text::Text QtUi::ComboItemText(std::string_view control, int index) {
  return OnGui([this, name = std::string(control), index]() -> text::Text {
    QWidget* w = Find(name);
    return w ? ReadComboItem(w, index) : text::Text();
  });
}

void QtUi::SetStatusText(std::string_view control, int part, std::string_view value) {
  OnGui([this, name = std::string(control), part, value = ToQt(value)] {
    if (auto* bar = dynamic_cast<StatusBar*>(Find(name))) bar->SetPartText(part, value);
  });
}

int QtUi::MessageBox(std::string_view message, int flags, std::string_view title) {
  CheckEnd();
  QString text = ToQt(message);
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  QString caption = title.empty() ? QString::fromUtf8("信息：") : ToQt(title);
  if (window_.IsCurrent()) return RunModalMessageBox(text, flags, caption);
  return WorkerMessageBox(text, flags, caption);
}

int QtUi::WorkerMessageBox(const QString& message, int flags, const QString& title) {
  // Only the worker waits: the box is an ordinary window on the window
  // thread, and its closing ends the worker's wait.
  auto answer = std::make_shared<int>(kIdOk);
  auto box = std::make_shared<QPointer<QMessageBox>>();  // window thread only
  try {
    window_.RunUntilFinished(
        [this, answer, box, message, flags, title](WindowThread::Finish finish) {
          QMessageBox* b = NewMessageBox(message, flags, title);
          b->setWindowModality(Qt::NonModal);
          *box = b;
          workerBoxes_.removeAll(nullptr);
          workerBoxes_.append(b);
          QObject::connect(b, &QDialog::finished, b, [answer, b, finish = std::move(finish)] {
            *answer = MessageBoxAnswer(b);
            finish();
            b->deleteLater();
          });
          b->show();
        });
  } catch (const ThreadEnded&) {
    // The box goes with its worker.
    window_.Post([box] {
      if (*box) {
        (*box)->hide();
        (*box)->deleteLater();
      }
    });
    throw;
  }
  return *answer;
}

void QtUi::RunOnWindowThread(std::function<void()> fn) { window_.Run(std::move(fn)); }

QWidget* QtUi::Build(const WindowDesc& desc) { return BuildWindow(desc, controls_); }

void QtUi::Show(QWidget* window, const WindowDesc& desc) { ShowCentred(window, desc); }

}  // namespace platform
