#pragma once
// Searching byte text, and the edits and splits built on it. Matches start
// only where a character starts (see TextTypes.h).

#include <string_view>

#include "platform/text/TextTypes.h"

namespace text {

// First match at or after `start` (below 1 counts as 1). An empty part gives
// 1, or -1 when nothing is left to search. ignoreCase folds A-Z only.
int Find(std::string_view text, std::string_view part, int start = 1, bool ignoreCase = false);
// Last match lying wholly before `start`; the whole text when omitted.
int FindLast(std::string_view text, std::string_view part, int start = kOmitted);

// Left to right, no overlap, at or after `start`, at most `count` times
// (count below 1: all). With caseSensitive off, A-Z match either case.
Text Replace(std::string_view text, std::string_view part, std::string_view by = {}, int start = 1,
             int count = 0, bool caseSensitive = true);

// Empty text: no items. Empty separator: one item. Empty items between
// separators stay; none follows a final separator. `limit` below 1: all.
TextArray Split(std::string_view text, std::string_view separator = ",", int limit = 0);

// Items separated by any of the single-byte `separators` (such as " ;,\t"),
// byte by byte; empty items are dropped. For lists of ASCII names.
TextArray SplitAny(std::string_view text, std::string_view separators);

}  // namespace text
