#pragma once
// The window services on Qt Widgets. Created on the window thread; the
// controls live there and are touched only there. Workers read the copy kept
// by ControlMirror, queue their writes through WriteQueue, and wait for
// message boxes and RunOnWindowThread (WindowThread).

#include <QList>
#include <QPointer>
#include <QWidget>

#include "platform/qt/WindowThread.h"
#include "platform/ui/ControlMirror.h"
#include "platform/ui/Ui.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowBuilder.h"
#include "platform/ui/WriteQueue.h"

class QMessageBox;

namespace platform {

class QtUi final : public Ui {
 public:
  QtUi();
  ~QtUi() override;

  text::Text GetText(std::string_view control, int property) override;
  void SetText(std::string_view control, int property, std::string_view value) override;
  std::int64_t GetInt(std::string_view control, int property) override;
  void SetInt(std::string_view control, int property, std::int64_t value) override;
  text::Text ComboItemText(std::string_view control, int index) override;
  void SetStatusText(std::string_view control, int part, std::string_view value) override;
  void SetStatusTip(std::string_view control, int part, std::string_view value) override;
  int MessageBox(std::string_view message, int flags, std::string_view title) override;
  void RunOnWindowThread(std::function<void()> fn) override;

  // Window thread only. Builds the window and its controls, hidden; the
  // window deletes itself when closed. Null when the description is invalid.
  QWidget* Build(const WindowDesc& desc);
  // Sizes, centres and shows a built window.
  void Show(QWidget* window, const WindowDesc& desc);

 private:
  QWidget* Find(std::string_view name) const;
  // Runs a write at once on the window thread; queues it from a worker.
  void Write(std::string_view control, std::function<void()> apply);
  int WorkerMessageBox(const QString& message, int flags, const QString& title);

  WindowThread window_;
  ControlMirror mirror_;
  WriteQueue writes_{window_};
  ControlMap controls_;                       // window thread only
  QList<QPointer<QMessageBox>> workerBoxes_;  // window thread only
};

}  // namespace platform
