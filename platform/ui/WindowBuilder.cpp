/*
 * Turns a WindowDesc into a hidden top-level QWidget with one child per described control.
 * MakeControl sets up each kind with its text, font, geometry and object name. BuildWindow checks
 * the names as it goes, fixes stacking and Tab order, and adds the Escape shortcut. Only then does
 * it copy the controls and the window into the caller's map.
 */
#include "platform/ui/WindowBuilder.h"

#include <QApplication>
#include <QComboBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QStyledItemDelegate>
#include <QTextBrowser>
#include <QUrl>
#include <limits>
#include <vector>

#include "platform/qt/QtText.h"
#include "platform/sys/Report.h"
#include "platform/sys/RunDir.h"
#include "platform/ui/StatusBar.h"

namespace platform {
namespace {

constexpr int kComboVisibleItems = 30;

// Combo list items one pixel taller than the font needs.
class TightItemDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // Replaces the style's row height; a font whose metrics height is 14 gives rows 15 pixels
    // tall.
    size.setHeight(option.fontMetrics.height() + 1);
    return size;
  }
};

QFont FontFor(const ControlDesc& c) {
  QFont font = QApplication::font();
  if (c.fontPixels > 0) font.setPixelSize(c.fontPixels);
  if (c.bold) font.setWeight(QFont::Bold);
  return font;
}

QWidget* MakeControl(const ControlDesc& c, QWidget* window) {
  QWidget* w = nullptr;
  switch (c.kind) {
    case ControlKind::kLabel: {
      auto* label = new QLabel(ToQt(c.text), window);
      label->setTextFormat(Qt::PlainText);
      label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
      label->setWordWrap(false);
      QPalette pal = label->palette();
      pal.setColor(QPalette::WindowText, Qt::black);
      label->setPalette(pal);
      w = label;
      break;
    }
    case ControlKind::kEditBox: {
      auto* edit = new QLineEdit(ToQt(c.text), window);
      // QLineEdit otherwise caps its text at 32767 characters.
      edit->setMaxLength(std::numeric_limits<int>::max());
      edit->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
      edit->setFrame(true);
      edit->setCursorPosition(0);
      w = edit;
      break;
    }
    case ControlKind::kComboBox: {
      auto* combo = new QComboBox(window);
      // With NoInsert, Enter does not add the typed text as an item. The index is cleared before
      // the edit text is set, so the box shows the described text and not the first item.
      combo->setEditable(true);
      combo->setInsertPolicy(QComboBox::NoInsert);
      combo->setCompleter(nullptr);  // typing completes nothing by itself
      combo->lineEdit()->setMaxLength(std::numeric_limits<int>::max());
      combo->setItemDelegate(new TightItemDelegate(combo));
      combo->setMaxVisibleItems(kComboVisibleItems);
      for (const auto& item : c.items) combo->addItem(ToQt(item));
      combo->setCurrentIndex(-1);
      combo->setEditText(ToQt(c.text));
      w = combo;
      break;
    }
    case ControlKind::kPushButton: {
      auto* button = new QPushButton(ToQt(c.text), window);
      button->setAutoDefault(false);
      button->setDefault(false);
      if (c.onClick) {
        // The lambda keeps its own copies of the handler and name, so the description need not
        // outlive the window. The button as context object drops the connection when the button is
        // deleted.
        QObject::connect(button, &QPushButton::clicked, button,
                         [handler = c.onClick, name = std::string(c.name)] {
                           // Nothing may unwind through the toolkit's event dispatch.
                           try {
                             handler();
                           } catch (...) {
                             ReportException("the click handler of " + name);
                           }
                         });
      }
      w = button;
      break;
    }
    case ControlKind::kStatusBar: {
      QStringList texts;
      for (const auto& t : c.items) texts.append(ToQt(t));
      w = new StatusBar(c.partWidths, texts, window);
      break;
    }
    case ControlKind::kBrowser: {
      auto* browser = new QTextBrowser(window);
      browser->setOpenLinks(false);
      browser->setOpenExternalLinks(false);
      browser->setFocusPolicy(Qt::ClickFocus);  // nobody sees it: Tab should not land there
      // An empty page file leaves the browser blank; any other is looked up in the run directory.
      if (!c.text.empty()) {
        browser->setSource(
            QUrl::fromLocalFile(QString::fromStdString(ToFsPath(InRunDirectory(c.text)))));
      }
      w = browser;
      break;
    }
  }
  w->setObjectName(Utf8Name(c.name));
  w->setFont(FontFor(c));
  // A status bar ignores x, y, width and height: it docks itself to its parent's bottom edge.
  if (c.kind != ControlKind::kStatusBar) w->setGeometry(c.x, c.y, c.width, c.height);
  return w;
}

}  // namespace

QWidget* BuildWindow(const WindowDesc& desc, ControlMap& made) {
  Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (desc.minimizeButton) flags |= Qt::WindowMinimizeButtonHint;
  if (desc.maximizeButton) flags |= Qt::WindowMaximizeButtonHint;
  auto* window = new QWidget(nullptr, flags);
  window->setObjectName(Utf8Name(desc.name));
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setWindowTitle(ToQt(desc.caption));
  if (!desc.iconFile.empty()) {
    window->setWindowIcon(QIcon(QString::fromStdString(ToFsPath(InRunDirectory(desc.iconFile)))));
  }

  ControlMap controls;
  std::vector<QWidget*> order;
  for (const ControlDesc& c : desc.controls) {
    // An empty, repeated or window-equal name deletes the window together with the controls made
    // so far. made stays untouched, because the names are gathered in the local map.
    if (c.name.empty() || controls.count(c.name) || c.name == desc.name) {
      delete window;
      return nullptr;
    }
    QWidget* w = MakeControl(c, window);
    controls[std::string(c.name)] = w;
    order.push_back(w);
  }
  // Later siblings paint over earlier ones: raise from the bottom up.
  for (auto it = order.rbegin(); it != order.rend(); ++it) (*it)->raise();
  // Chains the listed controls in Tab order; a name with no control is skipped, so its neighbours
  // are linked to each other.
  QWidget* previous = nullptr;
  for (std::string_view name : desc.tabOrder) {
    auto it = controls.find(name);
    if (it == controls.end()) continue;
    if (previous) QWidget::setTabOrder(previous, it->second);
    previous = it->second;
  }
  if (desc.escapeCloses) {
    auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), window);
    // Escape fires while any widget of this window has focus, and close then deletes the window
    // through WA_DeleteOnClose.
    esc->setContext(Qt::WindowShortcut);
    QObject::connect(esc, &QShortcut::activated, window, &QWidget::close);
  }

  // The window enters the map under its own name only after the checks, which is why a control
  // with the window's name is refused above.
  controls[std::string(desc.name)] = window;
  // Entries already in made under the same names are replaced.
  for (auto& [name, w] : controls) made[name] = w;
  window->winId();  // the native window exists now, so its frame can be asked for
  return window;
}

}  // namespace platform
