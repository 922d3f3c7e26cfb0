/*
 * Carries the program's reads and writes of the controls. On the window thread they reach the
 * widget at once; from a worker, writes are queued through writes_, and reads come from mirror_
 * after the worker's own queued writes to that control are done. Each write closure finds the
 * control by name when it runs, skips it when it is gone, and refreshes the mirror afterwards.
 * Message boxes are modal on the window thread and, for a worker, ordinary windows whose closing
 * ends the worker's wait. Build registers each new control and starts mirroring it.
 */
#include "platform/ui/QtUi.h"

#include <QMessageBox>
#include <memory>

#include "platform/qt/QtText.h"
#include "platform/thread/Thread.h"
#include "platform/ui/ControlProperties.h"
#include "platform/ui/MessageBoxes.h"
#include "platform/ui/StatusBar.h"
#include "platform/ui/WindowPlacement.h"

namespace platform {

QtUi::QtUi() = default;

// Boxes left open by workers and top-level windows are deleted here; entries already gone read
// null and are skipped, and child controls go with their window.
QtUi::~QtUi() {
  for (auto& box : workerBoxes_) delete box.data();
  for (auto& [name, w] : controls_) {
    if (w && w->isWindow()) delete w.data();
  }
}

QWidget* QtUi::Find(std::string_view name) const {
  auto it = controls_.find(name);
  return it == controls_.end() ? nullptr : it->second.data();
}

void QtUi::Write(std::string_view control, std::function<void()> apply) {
  // Checked first, so an ending worker throws ThreadEnded instead of queueing one more write.
  CheckEnd();
  if (window_.IsCurrent()) {
    apply();
  } else {
    writes_.Queue(control, std::move(apply));
  }
}

text::Text QtUi::GetText(std::string_view control, int property) {
  if (!window_.IsCurrent()) {
    writes_.WaitForOwnWrites(control);  // the worker reads its own writes
    return mirror_.Text(control, property);
  }
  QWidget* w = Find(control);
  return w ? ReadText(w, property) : text::Text();
}

void QtUi::SetText(std::string_view control, int property, std::string_view value) {
  // A worker's caption that the control shows already, with no write to it
  // on its way, would change nothing: the window thread is not woken for it.
  if (!window_.IsCurrent() && property == kPropCaption && !writes_.AnyPending(control) &&
      mirror_.HoldsCaption(control, value)) {
    // Still checked, so a skipped write ends an ending worker just as Write would.
    CheckEnd();
    return;
  }
  // The name is copied and the value converted now, because the caller's views may not outlive a
  // queued closure.
  Write(control, [this, name = std::string(control), property, value = ToQt(value)] {
    if (QWidget* w = Find(name)) {
      WriteText(w, property, value);
      // Refreshing after each write lets workers' mirror reads see the new value.
      mirror_.Refresh(name, w);
    }
  });
}

std::int64_t QtUi::GetInt(std::string_view control, int property) {
  if (!window_.IsCurrent()) {
    writes_.WaitForOwnWrites(control);  // the worker reads its own writes
    return mirror_.Int(control, property);
  }
  QWidget* w = Find(control);
  return w ? ReadInt(w, property) : 0;
}

void QtUi::SetInt(std::string_view control, int property, std::int64_t value) {
  Write(control, [this, name = std::string(control), property, value] {
    if (QWidget* w = Find(name)) {
      WriteInt(w, property, value);
      mirror_.Refresh(name, w);
    }
  });
}

text::Text QtUi::ComboItemText(std::string_view control, int index) {
  if (!window_.IsCurrent()) {
    writes_.WaitForOwnWrites(control);  // the worker reads its own writes
    return mirror_.ComboItem(control, index);
  }
  QWidget* w = Find(control);
  return w ? ReadComboItem(w, index) : text::Text();
}

void QtUi::SetStatusText(std::string_view control, int part, std::string_view value) {
  Write(control, [this, name = std::string(control), part, value = ToQt(value)] {
    // dynamic_cast gives null both for a missing control and for one that is not a status bar, so
    // such a write is dropped.
    if (auto* bar = dynamic_cast<StatusBar*>(Find(name))) bar->SetPartText(part, value);
  });
}

void QtUi::SetStatusTip(std::string_view control, int part, std::string_view value) {
  Write(control, [this, name = std::string(control), part, value = ToQt(value)] {
    if (auto* bar = dynamic_cast<StatusBar*>(Find(name))) bar->SetPartTip(part, value);
  });
}

int QtUi::MessageBox(std::string_view message, int flags, std::string_view title) {
  CheckEnd();
  QString text = ToQt(message);
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  QString caption = title.empty() ? QString::fromUtf8(u8"信息：") : ToQt(title);
  if (window_.IsCurrent()) return RunModalMessageBox(text, flags, caption);
  return WorkerMessageBox(text, flags, caption);
}

int QtUi::WorkerMessageBox(const QString& message, int flags, const QString& title) {
  // Only the worker waits: the box is an ordinary window on the window
  // thread, and its closing ends the worker's wait.
  auto answer = std::make_shared<int>(kIdOk);
  // Nulled when the box is deleted, so the cleanup below never touches a box already closed and
  // freed.
  auto box = std::make_shared<QPointer<QMessageBox>>();  // window thread only
  try {
    window_.RunUntilFinished(
        [this, answer, box, message, flags, title](WindowThread::Finish finish) {
          QMessageBox* b = NewMessageBox(message, flags, title);
          b->setWindowModality(Qt::NonModal);
          *box = b;
          // Entries of deleted boxes read null; removing them keeps the list from growing with
          // each box.
          workerBoxes_.removeAll(nullptr);
          workerBoxes_.append(b);
          // b is the context, so the connection dies with the box.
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
    // Rethrown so the worker goes on unwinding to its end.
    throw;
  }
  return *answer;
}

void QtUi::RunOnWindowThread(std::function<void()> fn) { window_.Run(std::move(fn)); }

QWidget* QtUi::Build(const WindowDesc& desc) {
  ControlMap made;
  QWidget* window = BuildWindow(desc, made);
  for (auto& [name, w] : made) {
    // The destructor treats these entries as possibly null, and Find returns what they hold, so
    // later lookups of a destroyed control give null.
    controls_[name] = w;
    mirror_.Follow(name, w);
  }
  return window;
}

void QtUi::Show(QWidget* window, const WindowDesc& desc) { ShowCentred(window, desc); }

}  // namespace platform
