#pragma once
// Provider texts (names, titles, descriptions) cut to what a screen can show
// before any widget lays them out: laying out a megabyte-long name keeps the
// window busy for seconds. Every page passes provider text through these.

#include <QString>

#include <string>
#include <string_view>

namespace screen_text {

// Names and titles shown on one line (rows, headings, menu entries).
constexpr qsizetype LINE_CHARS = 200;
// Descriptions and plots shown wrapped in a block.
constexpr qsizetype BLOCK_CHARS = 2000;

// The first max_chars UTF-16 units of text, never splitting a surrogate pair,
// with "…" appended when something was cut.
QString cut(const QString& text, qsizetype max_chars);

inline QString line(const QString& text) { return cut(text, LINE_CHARS); }
inline QString block(const QString& text) { return cut(text, BLOCK_CHARS); }

// The same cut on UTF-8 text, counted in UTF-16 units like the above, for
// texts that go to the store without becoming a QString first. An unfinished
// sequence at the end counts as cut off.
std::string cut_utf8(std::string_view text, qsizetype max_chars);

}  // namespace screen_text
