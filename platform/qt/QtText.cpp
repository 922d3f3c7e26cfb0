/*
 * Converts texts between the program's GBK strings and QString, taking a direct Latin-1 path when
 * every byte or character is ASCII and going through UTF-8 otherwise.
 */
#include "platform/qt/QtText.h"

#include <QByteArray>
#include <algorithm>

namespace platform {
namespace {

// ASCII reads the same in GBK and UTF-8: such texts (prices, numbers) need no
// converter.
bool IsAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

QString ToQt(std::string_view gbk) {
  // Latin-1 maps each ASCII byte to the same character, so no converter is needed; one byte of
  // 0x80 or above sends the whole text through UTF-8.
  if (IsAscii(gbk)) return QString::fromLatin1(gbk.data(), static_cast<qsizetype>(gbk.size()));
  std::string utf8 = text::ToUtf8(gbk);
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

text::Text FromQt(const QString& s) {
  if (std::all_of(s.begin(), s.end(), [](QChar c) { return c.unicode() < 0x80; })) {
    QByteArray ascii = s.toLatin1();
    return text::Text(ascii.constData(), static_cast<std::size_t>(ascii.size()));
  }
  QByteArray utf8 = s.toUtf8();
  return text::FromUtf8(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

QString Utf8Name(std::string_view name) {
  return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

}  // namespace platform
