#pragma once
// Message boxes: the box for a set of flags, and the answer it gave.

#include <QMessageBox>
#include <QString>

namespace platform {

// A new box, not shown, without a parent: the buttons and icon named by
// `flags` (kMb... in Ui.h), plain text.
QMessageBox* NewMessageBox(const QString& message, int flags, const QString& title);

// The answer (kId... in Ui.h) of a box that has closed.
int MessageBoxAnswer(QMessageBox* box);

// Shows a box modal for the whole program and returns its answer when the
// user closes it. Window thread only.
int RunModalMessageBox(const QString& message, int flags, const QString& title);

}  // namespace platform
