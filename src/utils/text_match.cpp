/*
 * Folds names and typed text into one comparable UTF-8 form, tests whether a folded name contains
 * a pattern, and picks a year out of a name. compile() trims and folds the typed text, and
 * from_folded() prepares the forms that matches() needs. matches() uses a byte search for a
 * pattern without wildcards and the backtracking compare() for the others. It folds nothing
 * itself, so names must have gone through fold() or fold_into() first.
 */
#include "utils/text_match.h"

#include <cstring>

namespace text_match {
namespace {

bool ascii_only(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

// One character of well-formed UTF-8; stays on the NUL at the end.
inline char32_t next_char(const unsigned char*& z) {
  // The lead byte tells how many bytes follow, and the loop below stops at the first one that is
  // not a continuation byte. NUL is not one, so a sequence cut short by the terminator cannot
  // carry z past it.
  const unsigned char b = *z;
  if (b == 0) return 0;
  ++z;
  if (b < 0x80) return b;
  char32_t c = b;
  int extra = 0;
  if (b >= 0xf0) {
    c = b & 0x07;
    extra = 3;
  } else if (b >= 0xe0) {
    c = b & 0x0f;
    extra = 2;
  } else {
    c = b & 0x1f;
    extra = 1;
  }
  while (extra-- > 0 && (*z & 0xc0) == 0x80) c = (c << 6) | (*z++ & 0x3f);
  return c;
}

enum Outcome { kMatch, kNoMatch, kNoWildcardMatch };

// Backtracking: a "%" tries each later place where the next pattern
// character occurs; kNoWildcardMatch stops the outer tries early, since a
// later start cannot match either.
Outcome compare(const unsigned char* p, const unsigned char* s) {
  char32_t c;
  while ((c = next_char(p)) != 0) {
    if (c == '%') {
      // A run of wildcards acts as one "%", with each "_" in it using up one character of the
      // text: "%_%" needs at least one.
      while ((c = next_char(p)) == '%' || c == '_') {
        if (c == '_' && next_char(s) == 0) return kNoWildcardMatch;
      }
      if (c == 0) return kMatch;
      if (c < 0x80) {
        for (;;) {
          // A byte search is enough, as an ASCII byte never occurs inside a longer UTF-8
          // character. For "%ab%" on "aab", the first "a" leaves "ab", which fails against "b";
          // the second leaves "b" and matches.
          const auto* hit =
              reinterpret_cast<const unsigned char*>(std::strchr(reinterpret_cast<const char*>(s), int(c)));
          if (!hit) break;
          s = hit + 1;
          const Outcome r = compare(p, s);
          if (r != kNoMatch) return r;
        }
      } else {
        char32_t c2;
        while ((c2 = next_char(s)) != 0) {
          if (c2 != c) continue;
          const Outcome r = compare(p, s);
          if (r != kNoMatch) return r;
        }
      }
      return kNoWildcardMatch;
    }
    const char32_t c2 = next_char(s);
    if (c == c2) continue;
    if (c == '_' && c2 != 0) continue;
    return kNoMatch;
  }
  // The pattern is used up, so the text must be too. The closing "%" of Pattern::wrapped is what
  // lets a name run on after the hit.
  return *s == 0 ? kMatch : kNoMatch;
}

// Goes by UTF-16 units: each special character fills a single unit, so surrogate pairs are copied
// through intact. "Straße" becomes "strasse".
QString fold_unicode(const QString& text) {
  QString s = text.normalized(QString::NormalizationForm_KC).toCaseFolded();
  QString out;
  out.reserve(s.size() + 4);
  for (qsizetype i = 0; i < s.size(); ++i) {
    const char16_t c = s[i].unicode();
    if (c == u'\u00DF' || c == u'\u1E9E') {
      out += QLatin1String("ss");
    } else if (c == u'\u0130' || c == u'\u0131') {
      out += QLatin1Char('i');
    } else if (c == u'\u0307' && !out.isEmpty() && out.back() == QLatin1Char('i')) {
      // "i̇", the lower case of "İ", is an "i".
    } else {
      out += QChar(c);
    }
  }
  // Folding can undo a composition (a capital that folds to a letter plus
  // a mark); composing again keeps equal texts equal.
  return out.normalized(QString::NormalizationForm_KC);
}

}  // namespace

void fold_into(std::string_view text, std::string& out) {
  // A NULL name arrives as an empty view without data; memchr must not see it.
  if (text.empty()) return;
  if (const void* nul = std::memchr(text.data(), 0, text.size())) {
    text = text.substr(0, std::size_t(static_cast<const char*>(nul) - text.data()));
  }
  // NFKC leaves ASCII alone and case folding only lowers A to Z, so this shortcut yields the same
  // bytes as fold_unicode().
  if (ascii_only(text)) {
    const std::size_t at = out.size();
    out.append(text);
    for (std::size_t i = at; i < out.size(); ++i) {
      char& ch = out[i];
      if (ch >= 'A' && ch <= 'Z') ch = char(ch + ('a' - 'A'));
    }
    return;
  }
  const QByteArray folded = fold_unicode(QString::fromUtf8(text.data(), qsizetype(text.size()))).toUtf8();
  out.append(folded.constData(), std::size_t(folded.size()));
}

std::string fold(std::string_view text) {
  std::string out;
  fold_into(text, out);
  return out;
}

Pattern from_folded(std::string folded) {
  Pattern p;
  p.folded = std::move(folded);
  p.wrapped = "%" + p.folded + "%";
  std::size_t run_start = 0;
  // Runs one step past the end so that the last run is closed as well. In "ab%cde", i = 2 closes
  // "ab" and i = 6 closes "cde", which is longer and wins; on a tie the earlier run stays.
  for (std::size_t i = 0; i <= p.folded.size(); ++i) {
    const bool wild = i < p.folded.size() && (p.folded[i] == '%' || p.folded[i] == '_');
    if (wild) p.plain = false;
    if (wild || i == p.folded.size()) {
      if (i - run_start > p.longest.size()) p.longest = p.folded.substr(run_start, i - run_start);
      run_start = i + 1;
    }
  }
  return p;
}

Pattern compile(const QString& typed) {
  const QByteArray utf8 = typed.trimmed().toUtf8();
  return from_folded(fold(std::string_view(utf8.constData(), std::size_t(utf8.size()))));
}

bool wildcard_match(const char* pattern, const char* text) {
  return compare(reinterpret_cast<const unsigned char*>(pattern), reinterpret_cast<const unsigned char*>(text)) ==
         kMatch;
}

bool matches(const Pattern& pattern, const char* folded_name, std::size_t size) {
  if (pattern.empty()) return true;
  if (pattern.plain) {
    // UTF-8 characters cannot match at an offset inside one another, so comparing bytes finds
    // whole characters only.
    return std::string_view(folded_name, size).find(pattern.folded) != std::string_view::npos;
  }
  return wildcard_match(pattern.wrapped.c_str(), folded_name);
}

int year_of(std::string_view name) {
  int found = 0;
  std::size_t i = 0;
  while (i < name.size()) {
    if (name[i] < '0' || name[i] > '9') {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < name.size() && name[end] >= '0' && name[end] <= '9') ++end;
    if (end - i == 4) {
      const int y = (name[i] - '0') * 1000 + (name[i + 1] - '0') * 100 + (name[i + 2] - '0') * 10 + (name[i + 3] - '0');
      if (y >= 1900 && y <= 2099) found = y;
    }
    // Skips the whole digit run, so the tail of a longer number is never taken for a year: "12004"
    // gives 0, while "1968 (2001)" gives 2001.
    i = end;
  }
  return found;
}

}  // namespace text_match
