// A desktop notification service for tests: owns org.freedesktop.Notifications
// on the bus at argv[1] and writes each call it gets as one line of argv[2]:
//
//   ready
//   Notify <id> <app> <replaces> <icon> <summary> <body> <timeout> <urgency> <image-path>
//   Close <id>
//
// fields separated by tabs, with backslash, tab and newline written \\ \t \n.
// Ids count from 1. Stopping the process (SIGSTOP) makes a service that owns
// the name and never answers.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFile>
#include <QStringList>
#include <QVariantMap>
#include <cstdio>

namespace {

QString Escape(const QString& s) {
  QString out;
  for (QChar c : s) {
    if (c == u'\\') {
      out += QStringLiteral("\\\\");
    } else if (c == u'\t') {
      out += QStringLiteral("\\t");
    } else if (c == u'\n') {
      out += QStringLiteral("\\n");
    } else {
      out += c;
    }
  }
  return out;
}

class Service final : public QDBusVirtualObject {
 public:
  explicit Service(const QString& logPath) : log_(logPath) {
    log_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
  }

  void Log(const QStringList& fields) {
    QStringList escaped;
    for (const QString& f : fields) escaped << Escape(f);
    log_.write((escaped.join(u'\t') + u'\n').toUtf8());
  }

  QString introspect(const QString&) const override { return {}; }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& bus) override {
    const QList<QVariant> args = message.arguments();
    const QString member = message.member();
    if (member == u"Notify" && args.size() == 8) {
      const uint id = ++lastId_;
      const QVariantMap hints = qdbus_cast<QVariantMap>(args[6]);
      Log({QStringLiteral("Notify"), QString::number(id), args[0].toString(),
           QString::number(args[1].toUInt()), args[2].toString(), args[3].toString(),
           args[4].toString(), QString::number(args[7].toInt()),
           QString::number(hints.value(QStringLiteral("urgency")).toUInt()),
           hints.value(QStringLiteral("image-path")).toString()});
      bus.send(message.createReply(QVariant::fromValue(id)));
      return true;
    }
    if (member == u"CloseNotification" && args.size() == 1) {
      Log({QStringLiteral("Close"), QString::number(args[0].toUInt())});
      bus.send(message.createReply());
      return true;
    }
    if (member == u"GetCapabilities") {
      bus.send(
          message.createReply(QStringList{QStringLiteral("body"), QStringLiteral("body-markup")}));
      return true;
    }
    if (member == u"GetServerInformation") {
      bus.send(message.createReply(QList<QVariant>{QStringLiteral("test"), QStringLiteral("test"),
                                                   QStringLiteral("1"), QStringLiteral("1.2")}));
      return true;
    }
    return false;
  }

 private:
  QFile log_;
  uint lastId_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s BUS-ADDRESS LOG\n", argv[0]);
    return 2;
  }
  QCoreApplication app(argc, argv);
  QDBusConnection bus = QDBusConnection::connectToBus(QString::fromUtf8(argv[1]), "service");
  Service service(QString::fromUtf8(argv[2]));
  if (!bus.isConnected() ||
      !bus.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), &service) ||
      !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
    std::fprintf(stderr, "notification_service: cannot serve on %s\n", argv[1]);
    return 1;
  }
  service.Log({QStringLiteral("ready")});
  return QCoreApplication::exec();
}
