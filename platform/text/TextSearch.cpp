/*
 * Searches GBK byte text for a part and builds replacing and splitting on the same match test.
 * FindFrom and the loops in FindLast, Replace and Split advance by CharLen from offset 0, so
 * MatchAt is only tried at character starts and a trail byte never starts a match. MatchAt
 * compares exactly, or with ignoreCase folds only the part's single-byte characters. Public
 * positions count bytes from 1, and -1 means no match.
 */
#include "platform/text/TextSearch.h"

#include <algorithm>

#include "platform/text/GbkChars.h"

namespace text {
namespace {

using detail::CharLen;
using detail::FoldAscii;
using detail::IsLead;

// Does `part` match `text` at byte offset i? With ignoreCase, only single-byte
// characters of the part are folded; both bytes of a two-byte character must
// match exactly.
bool MatchAt(std::string_view text, std::size_t i, std::string_view part, bool ignoreCase) {
  if (i + part.size() > text.size()) return false;
  if (!ignoreCase) return text.compare(i, part.size(), part) == 0;
  for (std::size_t k = 0; k < part.size();) {
    // A lead byte takes its next byte with it, so that trail byte is compared exactly and never
    // folded, even when it falls in the A-Z range.
    if (IsLead(static_cast<unsigned char>(part[k])) && k + 1 < part.size()) {
      if (text[i + k] != part[k] || text[i + k + 1] != part[k + 1]) return false;
      k += 2;
    } else {
      if (FoldAscii(text[i + k]) != FoldAscii(part[k])) return false;
      ++k;
    }
  }
  return true;
}

// Offset of the first character start at or after `from` where part matches.
std::size_t FindFrom(std::string_view text, std::string_view part, std::size_t from,
                     bool ignoreCase) {
  // The walk starts at 0 rather than at from, so i stays on character starts; jumping straight to
  // from could land on a trail byte.
  for (std::size_t i = 0; i < text.size(); i += CharLen(text, i)) {
    if (i >= from && MatchAt(text, i, part, ignoreCase)) return i;
  }
  return std::string_view::npos;
}

}  // namespace

int Find(std::string_view text, std::string_view part, int start, bool ignoreCase) {
  if (start < 1) start = 1;
  // Checked before the empty part, so Find("ab", "", 3) gives -1 while Find("ab", "", 2) gives 1.
  if (static_cast<std::size_t>(start) > text.size()) return -1;
  if (part.empty()) return 1;
  std::size_t at = FindFrom(text, part, static_cast<std::size_t>(start - 1), ignoreCase);
  return at == std::string_view::npos ? -1 : static_cast<int>(at) + 1;
}

int FindLast(std::string_view text, std::string_view part, int start) {
  if (part.empty() || text.empty()) return -1;
  std::size_t limit = text.size();  // a match must end at or before this offset
  if (start != kOmitted) {
    if (start <= 1) return -1;
    // Example: text abab, part ab, start 4 gives limit 3, so only the match at offset 0 fits and
    // the result is 1.
    limit = std::min<std::size_t>(limit, static_cast<std::size_t>(start - 1));
  }
  int found = -1;
  for (std::size_t i = 0; i < text.size(); i += CharLen(text, i)) {
    // Offsets only grow, so once one match would cross the limit, every later one would too.
    if (i + part.size() > limit) break;
    if (MatchAt(text, i, part, false)) found = static_cast<int>(i) + 1;
  }
  return found;
}

Text Replace(std::string_view text, std::string_view part, std::string_view by, int start,
             int count, bool caseSensitive) {
  if (text.empty() || part.empty()) return Text(text);
  if (start < 1) start = 1;
  Text out;
  out.reserve(text.size());
  int done = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (i >= static_cast<std::size_t>(start - 1) && (count < 1 || done < count) &&
        MatchAt(text, i, part, !caseSensitive)) {
      out.append(by);
      // Skipping the whole matched part keeps replacements from overlapping: aaa with part aa and
      // by b gives ba.
      i += part.size();
      ++done;
      continue;
    }
    std::size_t n = CharLen(text, i);
    out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

TextArray Split(std::string_view text, std::string_view separator, int limit) {
  TextArray items;
  if (text.empty()) return items;
  if (separator.empty()) {
    items.emplace_back(text);
    return items;
  }
  // One walk over the character starts; rescanning from the front for every
  // item would make a long list quadratic.
  std::size_t from = 0;
  for (std::size_t i = 0; i < text.size(); i += CharLen(text, i)) {
    // i < from skips the character starts inside the separator just matched.
    if (i < from || !MatchAt(text, i, separator, false)) continue;
    // Once limit items are held, a further separator ends the split and drops the rest: a,b,c with
    // limit 2 gives a and b.
    if (limit > 0 && items.size() >= static_cast<std::size_t>(limit)) return items;
    items.emplace_back(text.substr(from, i - from));
    from = i + separator.size();
  }
  // from equal to the size means the text ended with a separator, so no empty last item is added.
  if (from < text.size() && (limit < 1 || items.size() < static_cast<std::size_t>(limit)))
    items.emplace_back(text.substr(from));
  return items;
}

TextArray SplitAny(std::string_view text, std::string_view separators) {
  TextArray items;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = text.find_first_of(separators, i);
    if (j == std::string_view::npos) j = text.size();
    // Bytes are tested one by one; two separators in a row, or one at either end, give no empty
    // item.
    if (j > i) items.emplace_back(text.substr(i, j - i));
    i = j + 1;
  }
  return items;
}

}  // namespace text
