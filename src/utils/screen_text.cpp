/*
 * Shortens text on character boundaries, once for QString and once for UTF-8 bytes.
 */
#include "utils/screen_text.h"

namespace screen_text {

QString cut(const QString& text, qsizetype max_chars) {
  if (max_chars < 0) max_chars = 0;
  if (text.size() <= max_chars) return text;
  qsizetype end = max_chars;
  // With max_chars 1, an emoji of two units moves the end to 0 and leaves just the "…".
  if (end > 0 && text.at(end - 1).isHighSurrogate()) --end;
  return text.left(end) + QChar(0x2026);
}

std::string cut_utf8(std::string_view text, qsizetype max_chars) {
  if (max_chars < 0) max_chars = 0;
  // Never more UTF-16 units than bytes: short texts need no counting.
  if (text.size() <= static_cast<std::size_t>(max_chars)) return std::string(text);
  qsizetype units = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t len = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    const qsizetype width = len == 4 ? 2 : 1;
    // A four-byte character needs two units: "ab" and an emoji at max_chars 3 stop at 2 units and
    // give "ab…".
    if (units + width > max_chars || i + len > text.size()) break;
    units += width;
    i += len;
  }
  if (i == text.size()) return std::string(text);
  std::string out(text.substr(0, i));
  out += "\xE2\x80\xA6";  // "…"
  return out;
}

}  // namespace screen_text
