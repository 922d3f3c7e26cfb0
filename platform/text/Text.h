#pragma once
// Byte text, all of it: the types (TextTypes.h) and every operation on them.
// The program's text is GBK bytes everywhere outside the window toolkit.

#include "platform/text/Dates.h"
#include "platform/text/Encoding.h"
#include "platform/text/Numbers.h"
#include "platform/text/TextBytes.h"
#include "platform/text/TextCase.h"
#include "platform/text/TextSearch.h"
#include "platform/text/TextSlices.h"
#include "platform/text/TextTypes.h"
