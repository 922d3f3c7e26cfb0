#pragma once
// The cookies a response sets, read from its raw header block.

#include "platform/text/Text.h"

namespace http {

// The "name=value" part of every header line holding "Set-Cookie" (in that
// case: the request routine writes the name so first), trimmed and joined
// by "; ". A line without ';' gives everything after the "Set-Cookie:".
text::Text CookiesSetBy(std::string_view responseHeaders);

}  // namespace http
