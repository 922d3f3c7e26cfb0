/*
 * Draws a bar of sunken fields with fixed pixel widths and keeps each part's text and tooltip; a
 * change repaints only that part's strip. It watches its parent's resizes to stay docked along the
 * bottom, and shows tips itself for the part under the pointer.
 */
#include "platform/ui/StatusBar.h"

#include <QCursor>
#include <QEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>

namespace platform {

// Texts beyond the part count stay in the list but are never drawn or returned; missing texts and
// all tips start empty, so texts_ and tips_ can be indexed by any valid part.
StatusBar::StatusBar(std::vector<int> partWidths, QStringList texts, QWidget* parent)
    : QWidget(parent), widths_(std::move(partWidths)), texts_(std::move(texts)) {
  while (texts_.size() < static_cast<qsizetype>(widths_.size())) texts_.append(QString());
  while (tips_.size() < static_cast<qsizetype>(widths_.size())) tips_.append(QString());
  setFocusPolicy(Qt::NoFocus);
  // At least 20 pixels, else the font's height plus 6 for the field borders.
  setFixedHeight(std::max(20, fontMetrics().height() + 6));
  parent->installEventFilter(this);
  Dock();
}

void StatusBar::SetPartText(int part, const QString& text) {
  if (part < 0 || part >= PartCount()) return;
  texts_[part] = text;
  // Only this part's strip is repainted; with widths {100, 80}, part 1 spans x 100 up to 180.
  auto [left, right] = PartEdges(part);
  update(left, 0, right - left, height());
}

QString StatusBar::PartText(int part) const {
  return part >= 0 && part < PartCount() ? texts_[part] : QString();
}

void StatusBar::SetPartTip(int part, const QString& tip) {
  if (part < 0 || part >= PartCount()) return;
  tips_[part] = tip;
  // A tip on show for this part changes with it.
  if (QToolTip::isVisible() && underMouse()) {
    auto [left, right] = PartEdges(part);
    const QPoint at = mapFromGlobal(QCursor::pos());
    if (at.x() >= left && at.x() < right) {
      if (tip.isEmpty()) {
        QToolTip::hideText();
      } else {
        QToolTip::showText(QCursor::pos(), tip, this, QRect(left, 0, right - left, height()));
      }
    }
  }
}

QString StatusBar::PartTip(int part) const {
  return part >= 0 && part < PartCount() ? tips_[part] : QString();
}

bool StatusBar::event(QEvent* event) {
  if (event->type() != QEvent::ToolTip) return QWidget::event(event);
  const auto* help = static_cast<QHelpEvent*>(event);
  for (int i = 0; i < PartCount(); ++i) {
    auto [left, right] = PartEdges(i);
    // Parts are tried left to right; the first whose span holds the pointer decides, and a part
    // without a tip hides any tip on show.
    if (help->pos().x() < left || help->pos().x() >= right) continue;
    if (!tips_[i].isEmpty()) {
      QToolTip::showText(help->globalPos(), tips_[i], this, QRect(left, 0, right - left, height()));
      return true;
    }
    break;
  }
  QToolTip::hideText();
  // Ignored but reported as handled, so a tooltip event over no part or over a part without a tip
  // shows nothing.
  event->ignore();
  return true;
}

std::pair<int, int> StatusBar::PartEdges(int part) const {
  int left = 0;
  // Sums the widths of the parts before it; the caller must pass a part from 0 to PartCount()-1,
  // since nothing is checked here.
  for (int i = 0; i < part; ++i) left += widths_[static_cast<std::size_t>(i)];
  return {left, left + widths_[static_cast<std::size_t>(part)]};
}

bool StatusBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parent() && event->type() == QEvent::Resize) Dock();
  return false;
}

void StatusBar::Dock() {
  auto* p = parentWidget();
  setGeometry(0, p->height() - height(), p->width(), height());
}

void StatusBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QPalette& pal = palette();
  painter.setPen(pal.color(QPalette::Mid));
  painter.drawLine(0, 0, width() - 1, 0);
  for (int i = 0; i < PartCount(); ++i) {
    auto [left, right] = PartEdges(i);
    // Each part is a sunken field: shadow top-left, light bottom-right.
    QRect field(left, 2, right - left - 2, height() - 3);
    painter.setPen(pal.color(QPalette::Mid));
    painter.drawLine(field.topLeft(), field.topRight());
    painter.drawLine(field.topLeft(), field.bottomLeft());
    painter.setPen(pal.color(QPalette::Light));
    painter.drawLine(field.bottomLeft(), field.bottomRight());
    painter.drawLine(field.topRight(), field.bottomRight());
    painter.setPen(pal.color(QPalette::WindowText));
    painter.drawText(field.adjusted(3, 0, -2, 0), Qt::AlignLeft | Qt::AlignVCenter, texts_[i]);
  }
}

}  // namespace platform
