/*
 * Converts between GBK byte text and QString by way of UTF-8; Utf8Name takes bytes that are
 * already UTF-8 and converts no encoding.
 */
#include "platform/ui/QtText.h"

#include <QByteArray>

namespace platform {

QString ToQt(std::string_view gbk) {
  std::string utf8 = text::ToUtf8(gbk);
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

text::Text FromQt(const QString& s) {
  QByteArray utf8 = s.toUtf8();
  return text::FromUtf8(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

QString Utf8Name(std::string_view name) {
  return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

}  // namespace platform
