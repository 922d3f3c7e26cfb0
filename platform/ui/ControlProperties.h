#pragma once
// Numbered properties read from and written to the toolkit's widgets, on the
// window thread. A property that does not apply to the widget reads empty or
// 0 (the background of a control without one reads kDefaultColor) and
// ignores writes.

#include <QString>
#include <QWidget>
#include <cstdint>

#include "platform/text/Text.h"

namespace platform {

// Properties 8 and 10 read alike: the window's title, the label's, button's
// or combo's caption, the edit box's text.
text::Text ReadText(QWidget* w, int property);
void WriteText(QWidget* w, int property, const QString& value);

// Properties 17 (labels), 19 (combos), 29, 30 and 31 (windows).
std::int64_t ReadInt(QWidget* w, int property);
void WriteInt(QWidget* w, int property, std::int64_t value);

// A combo's item, index from 0; empty for no such item or no combo.
text::Text ReadComboItem(QWidget* w, int index);

}  // namespace platform
