#pragma once
// Texts between the program (GBK) and the toolkit (QString).

#include <QString>
#include <string_view>

#include "platform/text/Text.h"

namespace platform {

QString ToQt(std::string_view gbk);
text::Text FromQt(const QString& s);
// A control or window name, which is UTF-8 already.
QString Utf8Name(std::string_view name);

}  // namespace platform
