#pragma once
// Internal to the script engine: texts between the program's GBK and the
// engine's own encoding. The engine reads its sources as UTF-8 and gives
// texts back in CESU-8 (UTF-8, with characters beyond the BMP as two encoded
// surrogates).

#include <string>
#include <string_view>

#include "platform/text/Text.h"

namespace platform::script::detail {

// The code as the engine reads it: ASCII is the same in GBK and UTF-8 and is
// passed as it is; anything else is converted into `buffer`. Never a null
// pointer, even for an empty view.
std::string_view ToEngineText(std::string_view gbk, std::string& buffer);

// A text of the engine as GBK: it ends at its first zero character, and
// characters that GBK lacks (those beyond the BMP and lone surrogates among
// them) become '?'.
text::Text FromEngineText(std::string_view cesu8);

}  // namespace platform::script::detail
