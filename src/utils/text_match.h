#pragma once
// The one definition of how a typed search text finds a catalogue name, for
// every page and category and for both the in-memory index and SQLite.
//
// Both sides are folded the same way, then the name must contain the typed
// text. Folding: Unicode compatibility normalisation (NFKC: full-width and
// other compatibility forms become their ordinary letters, composed and
// decomposed accents become one), then Unicode case folding for every
// script, then three extras that make names typed on any keyboard meet:
// "ß" and "ẞ" become "ss", Turkish "İ" and dotless "ı" become "i" (and the
// dot left over from lower-casing "İ" is dropped). Accents are kept: "e"
// does not find "é". "%" stands for any run of characters and "_" for one
// character, in the folded text, wherever the user types them. Texts are
// read up to a NUL character.

#include <QString>

#include <string>
#include <string_view>

namespace text_match {

// Appends the folded form of UTF-8 `text` to `out` (malformed bytes read as
// U+FFFD). The result is always well-formed UTF-8.
void fold_into(std::string_view text, std::string& out);
std::string fold(std::string_view text);

// A typed text, trimmed at both ends and folded once.
struct Pattern {
  std::string folded;   // empty: no name filter
  std::string longest;  // longest run without wildcards; all of it when plain
  std::string wrapped;  // "%" + folded + "%", for the wildcard matcher
  bool plain = true;    // no "%" or "_" in it
  bool empty() const { return folded.empty(); }
};
Pattern compile(const QString& typed);
// A pattern whose text is folded already (as compile leaves it).
Pattern from_folded(std::string folded);

// Whether a folded name (NUL-terminated at size()) holds the pattern.
bool matches(const Pattern& pattern, const char* folded_name, std::size_t size);

// "%" and "_" in a folded pattern against a folded text, both NUL-terminated:
// true when the whole text matches the whole pattern.
bool wildcard_match(const char* pattern, const char* text);

// The year a name carries ("Title (1999)", "Title 2004 HD"): the last run
// of exactly four digits from 1900 to 2099 that stands apart from other
// digits; 0 when there is none.
int year_of(std::string_view name);

}  // namespace text_match
