/*
 * Builds a message box from a flags word, whose low four bits choose the buttons and next four
 * bits the icon, and turns the button that closed it back into an answer code. Unknown values give
 * no icon and a lone OK button. RunModalMessageBox puts the two together for the window thread;
 * other callers can show the box without blocking and read its answer when it finishes.
 */
#include "platform/ui/MessageBoxes.h"

#include <QAbstractButton>
#include <memory>

#include "platform/ui/Ui.h"

namespace platform {
namespace {

// With flags 0x31, the buttons switch sees 0x01 and the icon switch sees 0x30.
constexpr int kButtonsMask = 0x0F;
constexpr int kIconMask = 0xF0;

}  // namespace

QMessageBox* NewMessageBox(const QString& message, int flags, const QString& title) {
  auto* box = new QMessageBox();
  box->setWindowTitle(title);
  box->setText(message);
  // Plain text, so markup in a message is shown as written and not rendered.
  box->setTextFormat(Qt::PlainText);
  switch (flags & kIconMask) {
    case kMbIconError:
      box->setIcon(QMessageBox::Critical);
      break;
    case kMbIconQuestion:
      box->setIcon(QMessageBox::Question);
      break;
    case kMbIconWarning:
      box->setIcon(QMessageBox::Warning);
      break;
    case kMbIconInformation:
      box->setIcon(QMessageBox::Information);
      break;
    default:
      box->setIcon(QMessageBox::NoIcon);
      break;
  }
  using B = QMessageBox::StandardButton;
  switch (flags & kButtonsMask) {
    case kMbOkCancel:
      box->setStandardButtons(B::Ok | B::Cancel);
      break;
    case kMbAbortRetryIgnore:
      box->setStandardButtons(B::Abort | B::Retry | B::Ignore);
      break;
    case kMbYesNoCancel:
      box->setStandardButtons(B::Yes | B::No | B::Cancel);
      break;
    case kMbYesNo:
      box->setStandardButtons(B::Yes | B::No);
      break;
    case kMbRetryCancel:
      box->setStandardButtons(B::Retry | B::Cancel);
      break;
    default:
      box->setStandardButtons(B::Ok);
      break;
  }
  return box;
}

int MessageBoxAnswer(QMessageBox* box) {
  QAbstractButton* clicked = box->clickedButton();
  // clickedButton is null when the box closed without a button, for example by the window's close
  // control; that case falls to the default.
  switch (clicked ? box->standardButton(clicked) : QMessageBox::NoButton) {
    case QMessageBox::Ok:
      return kIdOk;
    case QMessageBox::Cancel:
      return kIdCancel;
    case QMessageBox::Abort:
      return kIdAbort;
    case QMessageBox::Retry:
      return kIdRetry;
    case QMessageBox::Ignore:
      return kIdIgnore;
    case QMessageBox::Yes:
      return kIdYes;
    case QMessageBox::No:
      return kIdNo;
    default:
      break;
  }
  // Closed without a button: the box's way out.
  return box->standardButtons().testFlag(QMessageBox::Cancel) ? kIdCancel : kIdOk;
}

int RunModalMessageBox(const QString& message, int flags, const QString& title) {
  // exec blocks in a nested event loop until the box closes; the unique_ptr deletes the box only
  // after its answer has been read.
  std::unique_ptr<QMessageBox> box(NewMessageBox(message, flags, title));
  box->setWindowModality(Qt::ApplicationModal);
  box->exec();
  return MessageBoxAnswer(box.get());
}

}  // namespace platform
