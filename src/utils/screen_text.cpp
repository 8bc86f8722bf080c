#include "utils/screen_text.h"

namespace screen_text {

QString cut(const QString& text, qsizetype max_chars) {
  if (max_chars < 0) max_chars = 0;
  if (text.size() <= max_chars) return text;
  qsizetype end = max_chars;
  if (end > 0 && text.at(end - 1).isHighSurrogate()) --end;
  return text.left(end) + QChar(0x2026);
}

}  // namespace screen_text
