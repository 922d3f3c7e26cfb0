// The main window as the program builds it, under Qt's offscreen platform.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <cstdlib>

#include "app/MainWindow.h"
#include "monitor/Controls.h"
#include "monitor/Globals.h"
#include "platform/services/Application.h"
#include "platform/sys/RunDir.h"
#include "platform/ui/StatusBar.h"
#include "platform/ui/Ui.h"
#include "tests/support/Installed.h"

namespace {

// Two overloads because a u8 literal is a char8_t array in C++20 and does not convert to const
// char*; both overloads read their bytes as UTF-8.
QString U(const char* ascii) { return QString::fromUtf8(ascii); }
QString U(const char8_t* utf8) { return QString::fromUtf8(utf8); }
// The bytes of a UTF-8 text, for messages.
const char* Bytes(const char8_t* utf8) { return reinterpret_cast<const char*>(utf8); }

// Filled by the poll timer while the welcome box is up. windowVisibleMeanwhile starts true, so the
// first test's EXPECT_FALSE cannot pass unless the poll really ran.
struct WelcomeSeen {
  bool shown = false;
  bool windowVisibleMeanwhile = true;
  QString title, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  int buttons = 0;
};

// Scans the top-level widgets linearly and returns the first one carrying that object name, or
// null. The poll and Control both find the window this way.
QWidget* MainWindow() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == U(u8"主窗口")) return w;
  }
  return nullptr;
}

class MainWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The overwrite flag 1 replaces any platform already in the environment. This is set before
    // the application object is built, because Qt picks its platform plugin when QApplication
    // starts.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (const char* dir = std::getenv("ZANTREL_RUN_DIR"))
      runDir_ = std::make_unique<testing_support::InstalledRunDirectory>(dir);
    // Set to a nonzero value before loading. The first test expects 0 afterwards, so this shows
    // that loading the window writes the flag.
    monitor::AlertFlag = 7;
    app_ = new platform::Application;
    // Answers the welcome box as a user would, noting what it showed.
    auto* poll = new QTimer;
    // The timer starts before LoadWindow because the welcome box is modal. Its own event loop
    // dispatches these ticks while LoadWindow has not yet returned, and that is the only way the
    // test reaches the box.
    QObject::connect(poll, &QTimer::timeout, [poll] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      // Ticks that find no modal widget return early and leave the timer running until the box
      // appears.
      if (!box) return;
      seen_.shown = true;
      QWidget* main = MainWindow();
      // Records whether the main window was already showing behind the box; the first test
      // requires that it was not.
      seen_.windowVisibleMeanwhile = main && main->isVisible();
      seen_.title = box->windowTitle();
      seen_.text = box->text();
      seen_.icon = box->icon();
      seen_.buttons = static_cast<int>(box->buttons().size());
      // Clicking Ok ends the box's modal loop, which lets LoadWindow go on and show the window.
      box->button(QMessageBox::Ok)->click();
      poll->stop();
      // The timer is being freed from inside its own slot. deleteLater defers the free until
      // control is back in the event loop, so this lambda finishes first.
      poll->deleteLater();
    });
    poll->start(10);
    // The context lives for the whole suite because the window description is built from
    // *context_. TearDownTestSuite deletes the application before the context.
    context_ = new monitor::Context{app_->ui(),
                                    app_->sound(),
                                    app_->clock(),
                                    platform::RunDirectory(),
                                    monitor::WebTickerSource(app_->ui(), monitor::AlertFlag),
                                    {},
                                    platform::StartThread,
                                    app_->notifier(),
                                    app_->environment(),
                                    app_->console()};
    loaded_ = app_->LoadWindow(app::MainWindowDescription(*context_));
    window_ = MainWindow();
  }
  // Teardown runs in the reverse order of setup: application, then context, then the run
  // directory.
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
    delete context_;
    context_ = nullptr;
    runDir_.reset();
  }

  template <class T>
  static T* Control(const char8_t* name) {
    // Searches direct children only, so widgets nested inside other controls are never matched.
    // Returns null when no window was found, so tests stop at their ASSERT instead of
    // dereferencing.
    return window_ ? window_->findChild<T*>(U(name), Qt::FindDirectChildrenOnly) : nullptr;
  }

  static inline platform::Application* app_ = nullptr;
  static inline monitor::Context* context_ = nullptr;
  static inline std::unique_ptr<testing_support::InstalledRunDirectory> runDir_;
  static inline bool loaded_ = false;
  static inline QWidget* window_ = nullptr;
  static inline WelcomeSeen seen_;
};

TEST_F(MainWindowTest, WelcomeBoxComesFirstThenTheWindow) {
  ASSERT_TRUE(loaded_);
  ASSERT_TRUE(seen_.shown);
  EXPECT_FALSE(seen_.windowVisibleMeanwhile);
  EXPECT_EQ(seen_.title, U(u8"信息"));
  EXPECT_EQ(seen_.text, U(u8"欢迎大家使用Zantrel，该软件支持全平台所有币种，且支持合约行情预警！\n"
                          u8"如需使用币币交易请将分类设为‘币币交易’！\n"
                          u8"使用说明：https://zantrel.example/"));
  EXPECT_EQ(seen_.icon, QMessageBox::Information);
  EXPECT_EQ(seen_.buttons, 1);
  ASSERT_NE(window_, nullptr);
  EXPECT_TRUE(window_->isVisible());
  EXPECT_EQ(monitor::AlertFlag.load(), 0);
}

TEST_F(MainWindowTest, WindowFrame) {
  ASSERT_NE(window_, nullptr);
  EXPECT_EQ(window_->windowTitle(), U("Zantrel"));
  // No window manager here: the client area is the outer size.
  EXPECT_EQ(window_->size(), QSize(335, 173));
  // Equal minimum and maximum sizes mean the window cannot be resized.
  EXPECT_EQ(window_->minimumSize(), window_->maximumSize());
  QRect screen = window_->screen()->availableGeometry();
  // Halving with integer division tolerates some one-pixel differences in centring: for example,
  // centres of 500 and 501 both give 250.
  EXPECT_EQ(window_->geometry().center().x() / 2, screen.center().x() / 2);
  EXPECT_EQ(window_->geometry().center().y() / 2, screen.center().y() / 2);
  Qt::WindowFlags flags = window_->windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_FALSE(window_->windowIcon().isNull());
}

TEST_F(MainWindowTest, ControlsAsTabled) {
  ASSERT_NE(window_, nullptr);
  struct Row {
    const char8_t* name;
    const char* kind;
    QRect geometry;
    const char8_t* content;
  };
  // Stacking order, first on top. The status bar docks and has no content
  // of its own here (its parts are checked below).
  const Row rows[] = {
      {u8"超文本浏览框1", "QTextBrowser", {528, 80, 80, 40}, nullptr},
      {u8"标签_实时价格", "QLabel", {145, 8, 177, 46}, u8"null"},
      {u8"组合框_类型", "QComboBox", {63, 9, 74, 20}, u8"quarter"},
      {u8"标签2", "QLabel", {16, 14, 34, 15}, u8"类型："},
      {u8"状态条1", "StatusBar", {}, nullptr},
      {u8"按钮1", "QPushButton", {142, 65, 180, 50}, u8"启动"},
      {u8"标签_下跌至", "QLabel", {8, 98, 42, 18}, u8"下跌至："},
      {u8"编辑框_下跌至", "QLineEdit", {64, 93, 72, 23}, u8"5"},
      {u8"标签_上涨至", "QLabel", {8, 70, 42, 18}, u8"上涨至："},
      {u8"编辑框_上涨至", "QLineEdit", {64, 65, 72, 23}, u8"7"},
      {u8"编辑框_货币对", "QLineEdit", {64, 36, 72, 23}, u8"eos_usd"},
      {u8"标签1", "QLabel", {8, 41, 42, 18}, u8"货币对："},
  };
  // Only named widgets are collected, which leaves out unnamed internals such as layouts' helpers.
  QList<QWidget*> stack;  // bottom first, as Qt keeps siblings
  for (QObject* child : window_->children()) {
    if (auto* w = qobject_cast<QWidget*>(child); w && !w->objectName().isEmpty()) stack.append(w);
  }
  // The window must have exactly as many named direct children as the table has rows.
  ASSERT_EQ(stack.size(), static_cast<qsizetype>(std::size(rows)));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(Bytes(row.name));
    auto* w = Control<QWidget>(row.name);
    ASSERT_NE(w, nullptr);
    // Rows are listed top first but children() is bottom first, so row i belongs at index
    // size-1-i. With 12 rows, the browser (row 0) must be child 11.
    EXPECT_EQ(stack.indexOf(w), static_cast<qsizetype>(std::size(rows) - 1 - i));
    // The status bar is matched by dynamic_cast rather than by class name. Its row has an empty
    // QRect, so it also skips the geometry check below.
    if (std::string_view(row.kind) == "StatusBar") {
      EXPECT_NE(dynamic_cast<platform::StatusBar*>(w), nullptr);
    } else {
      EXPECT_STREQ(w->metaObject()->className(), row.kind);
    }
    if (!row.geometry.isNull()) {
      EXPECT_EQ(w->geometry(), row.geometry);
    }
    EXPECT_TRUE(w->isVisibleTo(window_));
    EXPECT_TRUE(w->isEnabled());
    QString content;
    if (auto* label = qobject_cast<QLabel*>(w)) {
      content = label->text();
      EXPECT_FALSE(label->wordWrap());
      EXPECT_EQ(label->alignment(), Qt::AlignLeft | Qt::AlignVCenter);
      EXPECT_FALSE(label->autoFillBackground());
      EXPECT_EQ(label->focusPolicy(), Qt::NoFocus);
    } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
      content = edit->text();
      EXPECT_TRUE(edit->hasFrame());
      EXPECT_EQ(edit->echoMode(), QLineEdit::Normal);
      // Qt's default maxLength is 32767, so this only passes if the edits were given a limit above
      // 1048576.
      EXPECT_GT(edit->maxLength(), 1 << 20);
    } else if (auto* button = qobject_cast<QPushButton*>(w)) {
      content = button->text();
      EXPECT_FALSE(button->isDefault());
      EXPECT_FALSE(button->autoDefault());
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
      content = combo->currentText();
    }
    // Rows with a null content, such as the browser and status bar, skip the text comparison.
    if (row.content) {
      EXPECT_EQ(content, U(row.content));
    }
  }
}

TEST_F(MainWindowTest, PriceLabelFontIsLargeAndBold) {
  auto* price = Control<QLabel>(u8"标签_实时价格");
  auto* other = Control<QLabel>(u8"标签1");
  ASSERT_TRUE(price && other);
  EXPECT_EQ(price->font().pixelSize(), 29);
  EXPECT_EQ(price->font().weight(), QFont::Bold);
  // The ordinary label keeps the application's default font; only the price label is enlarged.
  EXPECT_EQ(other->font().pixelSize(), QApplication::font().pixelSize());
  EXPECT_EQ(other->font().weight(), QFont::Normal);
}

TEST_F(MainWindowTest, ComboOffersTheMarketsWithQuarterSelected) {
  auto* combo = Control<QComboBox>(u8"组合框_类型");
  ASSERT_NE(combo, nullptr);
  EXPECT_TRUE(combo->isEditable());
  QStringList items;
  for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
  EXPECT_EQ(items, (QStringList{U(u8"币币交易"), U("this_week"), U("next_week"), U("quarter")}));
  // Index 3 is the last item, "quarter". The same selection is read back through the ui() property
  // layer using the monitor::controls name.
  EXPECT_EQ(combo->currentIndex(), 3);
  EXPECT_EQ(app_->ui().GetInt(monitor::controls::组合框_类型, platform::kPropSelection), 3);
  EXPECT_EQ(app_->ui().ComboItemText(monitor::controls::组合框_类型, 3), text::FromUtf8("quarter"));
}

TEST_F(MainWindowTest, StatusBarDockedWithTwoParts) {
  auto* bar = window_ ? window_->findChild<platform::StatusBar*>(U(u8"状态条1")) : nullptr;
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->PartCount(), 2);
  EXPECT_EQ(bar->PartText(0), U(u8"状态："));
  EXPECT_EQ(bar->PartText(1), U(u8"就绪"));
  // Each part's edges are a start and end offset pair.
  EXPECT_EQ(bar->PartEdges(0), std::make_pair(0, 50));
  EXPECT_EQ(bar->PartEdges(1), std::make_pair(50, 340));
  EXPECT_EQ(bar->x(), 0);
  EXPECT_EQ(bar->width(), window_->width());
  // The bar is docked along the bottom edge and spans the full window width.
  EXPECT_EQ(bar->y() + bar->height(), window_->height());
  EXPECT_EQ(bar->focusPolicy(), Qt::NoFocus);
}

TEST_F(MainWindowTest, BrowserShowsTheShippedPageOutsideTheClientArea) {
  auto* browser = Control<QTextBrowser>(u8"超文本浏览框1");
  ASSERT_NE(browser, nullptr);
  // The browser sits past the right edge (x 528 against a width of 335). It stays in the widget
  // tree but outside the visible client area.
  EXPECT_GE(browser->x(), window_->width());
  EXPECT_TRUE(browser->source().isLocalFile());
  // Checking the text, not just the source, shows that the local page was actually read.
  EXPECT_TRUE(browser->toPlainText().contains(U("Zantrel"))) << "the page did not load";
}

TEST_F(MainWindowTest, EnterKeepsFocusTabFollowsTheInputs) {
  auto* pair = Control<QLineEdit>(u8"编辑框_货币对");
  ASSERT_NE(pair, nullptr);
  window_->activateWindow();
  // Key events only reach the edit once the window is active, so the test waits for that before
  // focusing it.
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
  pair->setFocus();
  // Return must leave focus on the pair edit, while the focus chain still leads on to the next
  // input.
  QTest::keyClick(pair, Qt::Key_Return);
  EXPECT_EQ(QApplication::focusWidget(), pair);
  EXPECT_EQ(pair->nextInFocusChain()->objectName(), U(u8"编辑框_上涨至"));
}

}  // namespace
