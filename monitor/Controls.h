#pragma once
// The names of the main window and its controls, as the window description
// names them. A name is the control's kind and purpose; the constant has the
// same spelling as the name it holds. Names are UTF-8, as the toolkit's
// object names are.

#include "platform/text/Text.h"

namespace monitor::controls {

inline constexpr text::Utf8Literal 主窗口{u8"主窗口"};
inline constexpr text::Utf8Literal 超文本浏览框1{u8"超文本浏览框1"};
inline constexpr text::Utf8Literal 标签_实时价格{u8"标签_实时价格"};
inline constexpr text::Utf8Literal 组合框_类型{u8"组合框_类型"};
inline constexpr text::Utf8Literal 标签2{u8"标签2"};
inline constexpr text::Utf8Literal 状态条1{u8"状态条1"};
inline constexpr text::Utf8Literal 按钮1{u8"按钮1"};
inline constexpr text::Utf8Literal 标签_下跌至{u8"标签_下跌至"};
inline constexpr text::Utf8Literal 编辑框_下跌至{u8"编辑框_下跌至"};
inline constexpr text::Utf8Literal 标签_上涨至{u8"标签_上涨至"};
inline constexpr text::Utf8Literal 编辑框_上涨至{u8"编辑框_上涨至"};
inline constexpr text::Utf8Literal 编辑框_货币对{u8"编辑框_货币对"};
inline constexpr text::Utf8Literal 标签1{u8"标签1"};

}  // namespace monitor::controls
