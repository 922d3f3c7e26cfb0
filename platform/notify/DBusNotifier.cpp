#include "platform/notify/DBusNotifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QObject>
#include <QStringList>
#include <QThread>
#include <QUrl>
#include <QVariantMap>
#include <atomic>
#include <climits>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/qt/QtText.h"
#include "platform/qt/WindowThread.h"
#include "platform/sys/RunDir.h"
#include "platform/thread/Thread.h"

namespace platform {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kAppName = QStringLiteral("zantrel");

// An alert lasts until Stop: the note does not expire on its own, and asks to
// be shown as urgent (urgency 2, critical).
constexpr int kNeverExpires = 0;
constexpr uchar kUrgencyCritical = 2;
// The reply to Notify is awaited as long as it takes (INT_MAX is the bus
// library's "no time-out"): a note whose id comes late can still be taken
// down then.
constexpr int kNoTimeout = INT_MAX;
// A connect thread that hangs (a bus that accepts and never answers) is
// given this long to finish when the notifier goes; so is a note's id still
// on its way then.
constexpr std::chrono::milliseconds kConnectExitWait{2000};

struct Note {
  QString title;
  QString body;
  QString icon;  // file:// URI, or empty
};

// The body is markup to the service: the pair the user typed must not be
// read as tags or entities.
QString EscapeMarkup(const QString& s) {
  QString out;
  out.reserve(s.size());
  for (QChar c : s) {
    if (c == u'&') {
      out += QStringLiteral("&amp;");
    } else if (c == u'<') {
      out += QStringLiteral("&lt;");
    } else if (c == u'>') {
      out += QStringLiteral("&gt;");
    } else {
      out += c;
    }
  }
  return out;
}

QString IconUri(std::string_view gbkPath) {
  if (gbkPath.empty()) return {};
  std::string path = ToFsPath(gbkPath);
  QUrl url =
      QUrl::fromLocalFile(QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size())));
  return url.toString(QUrl::FullyEncoded);
}

// One Notify call: its id once the service answered, and whether the note
// was withdrawn before that.
struct Sent {
  uint id = 0;
  bool withdrawn = false;
  std::optional<QDBusPendingCall> call;
};

class Desk;

// What a connect thread hands its result to; cut when the notifier goes.
struct Link {
  std::mutex mutex;
  Desk* desk = nullptr;
};

// Lives on the window thread and does all the talking to the bus there.
// Other threads reach it through Post only: its queue is the one hand-over
// point, under a lock of our own.
class Desk final : public QObject {
 public:
  explicit Desk(std::string address) : address_(std::move(address)) {
    link_ = std::make_shared<Link>();
    link_->desk = this;
  }

  ~Desk() override {
    {
      std::lock_guard lock(link_->mutex);
      link_->desk = nullptr;
    }
    if (connectThread_ != 0) JoinThread(connectThread_, kConnectExitWait);
    // A note left up would outlive the alert it belongs to.
    WithdrawNow();
    CloseUnanswered();
    if (bus_) QDBusConnection::disconnectFromBus(bus_->name());
  }

  // Runs `fn` on the window thread; any thread. Work still queued when the
  // desk goes is dropped.
  void Post(std::function<void()> fn) { mail_.Post(std::move(fn)); }

  void ShowNow(Note note) {
    WithdrawNow();
    wanted_ = std::move(note);
    Flush();
  }

  void WithdrawNow() {
    wanted_.reset();
    if (!current_) return;
    if (current_->id != 0) {
      Close(current_->id);
    } else {
      current_->withdrawn = true;
      unanswered_.push_back(current_);
    }
    current_.reset();
  }

 private:
  void Flush() {
    if (!wanted_ || connecting_) return;
    if (!bus_ || !bus_->isConnected()) {
      Connect();
      return;
    }
    Send(*wanted_);
    wanted_.reset();
  }

  // Connecting waits for the bus's greeting: a thread of its own does it, so
  // that a bus that never answers holds up nothing but that thread.
  void Connect() {
    if (bus_) QDBusConnection::disconnectFromBus(bus_->name());
    bus_.reset();
    connecting_ = true;
    // Each attempt gets a fresh name: the bus library keeps a failed
    // connection under its name.
    if (connectThread_ != 0) JoinThread(connectThread_, std::chrono::milliseconds(0));
    static std::atomic<int> attempts{0};
    QString name = QStringLiteral("zantrel-notify-%1").arg(++attempts);
    connectThread_ = StartThread([link = link_, address = address_, name] {
      QDBusConnection bus =
          address.empty() ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, name)
                          : QDBusConnection::connectToBus(QString::fromStdString(address), name);
      std::lock_guard lock(link->mutex);
      if (!link->desk) return;
      Desk* desk = link->desk;
      desk->Post([desk, bus] { desk->Connected(bus); });
    });
    if (connectThread_ == 0) connecting_ = false;  // no thread: no note this time
  }

  void Connected(const QDBusConnection& bus) {
    connecting_ = false;
    // The thread has nothing left to do but return: released here if it has,
    // by the next attempt or the notifier's end otherwise.
    if (JoinThread(connectThread_, std::chrono::milliseconds(0))) connectThread_ = 0;
    if (!bus.isConnected()) {
      // No bus: the note that waited is dropped; the next one tries again.
      QDBusConnection::disconnectFromBus(bus.name());
      wanted_.reset();
      return;
    }
    bus_ = bus;
    Flush();
  }

  void Send(const Note& note) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(kUrgencyCritical));
    if (!note.icon.isEmpty()) hints.insert(QStringLiteral("image-path"), note.icon);
    call << kAppName << uint(0) << note.icon << note.title << note.body << QStringList() << hints
         << kNeverExpires;
    auto sent = std::make_shared<Sent>();
    current_ = sent;
    sent->call = bus_->asyncCall(call, kNoTimeout);
    auto* watcher = new QDBusPendingCallWatcher(*sent->call, this);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this,
                     [this, sent](QDBusPendingCallWatcher* w) {
                       w->deleteLater();
                       std::erase(unanswered_, sent);
                       QDBusPendingReply<uint> reply = *w;
                       if (reply.isError() || reply.value() == 0) {
                         if (current_ == sent) current_.reset();
                         return;
                       }
                       if (sent->withdrawn) {
                         Close(reply.value());
                       } else {
                         sent->id = reply.value();
                       }
                     });
  }

  // When the notifier goes, the window thread runs no more handlers, so a
  // withdrawn note whose id had not come would stay up for good (it never
  // expires): its answer, which the bus library takes in on a thread of its
  // own, is waited for a while, and the note then taken down.
  void CloseUnanswered() {
    if (unanswered_.empty() || !bus_ || !bus_->isConnected()) return;
    const auto until = std::chrono::steady_clock::now() + kConnectExitWait;
    for (const std::shared_ptr<Sent>& sent : unanswered_) {
      while (!sent->call->isFinished() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (!sent->call->isFinished()) break;
      QDBusPendingReply<uint> reply = *sent->call;
      if (!reply.isError() && reply.value() != 0) Close(reply.value());
    }
    unanswered_.clear();
  }

  void Close(uint id) {
    if (!bus_ || !bus_->isConnected()) return;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                       QStringLiteral("CloseNotification"));
    call << id;
    // The answer tells nothing worth waiting for; it is asked for all the
    // same, as services answer it anyway.
    bus_->asyncCall(call);
  }

  std::string address_;
  std::shared_ptr<Link> link_;
  std::optional<QDBusConnection> bus_;
  bool connecting_ = false;
  ThreadHandle connectThread_ = 0;
  std::optional<Note> wanted_;                     // to be sent once the bus is there
  std::shared_ptr<Sent> current_;                  // the note up (or on its way)
  std::vector<std::shared_ptr<Sent>> unanswered_;  // withdrawn before their id came
  WindowThread mail_;                              // last: goes first, with what is queued
};

class DBusNotifier final : public Notifier {
 public:
  explicit DBusNotifier(std::string address)
      : desk_(new Desk(std::move(address))), home_(QThread::currentThread()) {}
  ~DBusNotifier() override { delete desk_; }

  void Show(std::string_view title, std::string_view body, std::string_view iconPath) override {
    CheckEnd();
    Note note{ToQt(title), EscapeMarkup(ToQt(body)), IconUri(iconPath)};
    // A Withdraw after this point (a Stop racing the alert) outdates the note
    // even when it has not reached the window thread yet.
    const std::uint64_t generation = generation_.load();
    desk_->Post([this, generation, note = std::move(note)]() mutable {
      if (generation == generation_.load()) desk_->ShowNow(std::move(note));
    });
  }

  void Withdraw() override {
    ++generation_;
    if (QThread::currentThread() == home_) {
      desk_->WithdrawNow();
    } else {
      desk_->Post([this] { desk_->WithdrawNow(); });
    }
  }

 private:
  Desk* desk_;     // deleting it drops the calls still queued to it
  QThread* home_;  // the window thread
  std::atomic<std::uint64_t> generation_{0};
};

}  // namespace

std::unique_ptr<Notifier> MakeDBusNotifier(const std::string& busAddress) {
  return std::make_unique<DBusNotifier>(busAddress);
}

}  // namespace platform
