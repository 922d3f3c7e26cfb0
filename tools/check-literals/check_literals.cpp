// Finds plain string literals that hold bytes beyond ASCII in files that are
// not compiled with GBK as their execution character set. Such a literal
// compiles, but holds the bytes of the file's own encoding (UTF-8) where the
// program means GBK. A text meant as UTF-8 is written u8"..." instead, and
// the program's own texts live in the files listed as GBK sources.
//
//   check_literals GBK_LIST FILE...
//
// GBK_LIST names one GBK source per line (absolute paths). Prints each
// offending literal as file:line and exits with 1 when there is any.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace {

bool IsIdent(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Scans one file; returns the number of offending literals.
int Scan(const std::string& path, const std::string& text) {
  int found = 0;
  int line = 1;
  std::size_t i = 0;
  const std::size_t n = text.size();
  auto report = [&](int at) {
    std::printf(
        "%s:%d: a plain string literal holds non-ASCII bytes (write u8\"...\" for UTF-8, "
        "or put the text in a GBK source)\n",
        path.c_str(), at);
    ++found;
  };
  while (i < n) {
    char c = text[i];
    if (c == '\n') {
      ++line;
      ++i;
    } else if (c == '/' && i + 1 < n && text[i + 1] == '/') {
      while (i < n && text[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      i += 2;
      while (i + 1 < n && !(text[i] == '*' && text[i + 1] == '/')) line += text[i++] == '\n';
      i += 2;
    } else if (c == '\'') {
      // A character literal, or a digit separator (1'000): skip to its end.
      if (i > 0 && (text[i - 1] >= '0' && text[i - 1] <= '9') && i + 1 < n &&
          IsIdent(text[i + 1])) {
        ++i;
        continue;
      }
      ++i;
      while (i < n && text[i] != '\'' && text[i] != '\n') i += text[i] == '\\' ? 2 : 1;
      ++i;
    } else if (c == '"') {
      // The prefix is the identifier run just before the quote.
      std::size_t p = i;
      while (p > 0 && IsIdent(text[p - 1])) --p;
      std::string prefix = text.substr(p, i - p);
      bool raw = !prefix.empty() && prefix.back() == 'R';
      if (raw) prefix.pop_back();
      bool plain = prefix.empty();
      bool nonAscii = false;
      int start = line;
      ++i;
      if (raw) {
        std::size_t open = text.find('(', i);
        if (open == std::string::npos) break;
        std::string close = ")" + text.substr(i, open - i) + "\"";
        std::size_t end = text.find(close, open);
        if (end == std::string::npos) end = n;
        for (std::size_t k = open; k < end; ++k) {
          if (text[k] == '\n') ++line;
          if (static_cast<unsigned char>(text[k]) >= 0x80) nonAscii = true;
        }
        i = end + close.size();
      } else {
        while (i < n && text[i] != '"' && text[i] != '\n') {
          if (text[i] == '\\') {
            ++i;
          } else if (static_cast<unsigned char>(text[i]) >= 0x80) {
            nonAscii = true;
          }
          ++i;
        }
        ++i;
      }
      if (plain && nonAscii) report(start);
    } else {
      ++i;
    }
  }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: check_literals GBK_LIST FILE...\n");
    return 2;
  }
  std::set<std::string> gbk;
  std::ifstream list(argv[1]);
  for (std::string entry; std::getline(list, entry);) {
    if (!entry.empty()) gbk.insert(entry);
  }
  int found = 0;
  for (int a = 2; a < argc; ++a) {
    std::string path = argv[a];
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "check_literals: cannot read %s\n", path.c_str());
      return 2;
    }
    std::string text((std::istreambuf_iterator<char>(in)), {});
    bool isGbk = false;
    for (const std::string& g : gbk) {
      if (g == path || (g.size() > path.size() && g.ends_with("/" + path))) isGbk = true;
    }
    if (!isGbk) found += Scan(path, text);
  }
  return found == 0 ? 0 : 1;
}
