#include "utils/guide_text.h"

#include <QByteArray>

#include <optional>

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(const QByteArray& bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
  const qsizetype n = bytes.size();
  qsizetype i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    int extra = 0;
    unsigned int lo = 0x80, hi = 0xBF;  // allowed range of the first continuation byte
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c == 0xE0) {
      extra = 2, lo = 0xA0;
    } else if (c >= 0xE1 && c <= 0xEC) {
      extra = 2;
    } else if (c == 0xED) {
      extra = 2, hi = 0x9F;
    } else if (c >= 0xEE && c <= 0xEF) {
      extra = 2;
    } else if (c == 0xF0) {
      extra = 3, lo = 0x90;
    } else if (c >= 0xF1 && c <= 0xF3) {
      extra = 3;
    } else if (c == 0xF4) {
      extra = 3, hi = 0x8F;
    } else {
      return false;
    }
    if (i + extra >= n) return false;
    for (int k = 1; k <= extra; ++k) {
      const unsigned char b = p[i + k];
      const unsigned int min = k == 1 ? lo : 0x80;
      const unsigned int max = k == 1 ? hi : 0xBF;
      if (b < min || b > max) return false;
    }
    i += extra + 1;
  }
  return true;
}

// Lenient Base64: characters outside the alphabet are skipped, a padding
// sequence that closes the final group ends the input, an unfinished group
// is an error.
std::optional<QByteArray> lenient_base64(const QString& text) {
  QByteArray out;
  out.reserve(text.size() * 3 / 4 + 3);
  int quad_pos = 0;
  int pads = 0;
  unsigned int left = 0;
  for (const QChar qc : text) {
    const char16_t ch = qc.unicode();
    if (ch >= 0x80) return std::nullopt;
    if (ch == u'=') {
      if (quad_pos >= 2 && quad_pos + ++pads >= 4) return out;
      continue;
    }
    int v;
    if (ch >= u'A' && ch <= u'Z') {
      v = ch - u'A';
    } else if (ch >= u'a' && ch <= u'z') {
      v = ch - u'a' + 26;
    } else if (ch >= u'0' && ch <= u'9') {
      v = ch - u'0' + 52;
    } else if (ch == u'+') {
      v = 62;
    } else if (ch == u'/') {
      v = 63;
    } else {
      continue;
    }
    pads = 0;
    switch (quad_pos) {
      case 0:
        left = v;
        quad_pos = 1;
        break;
      case 1:
        out.append(char((left << 2) | (v >> 4)));
        left = v & 0x0F;
        quad_pos = 2;
        break;
      case 2:
        out.append(char((left << 4) | (v >> 2)));
        left = v & 0x03;
        quad_pos = 3;
        break;
      default:
        out.append(char((left << 6) | v));
        left = 0;
        quad_pos = 0;
        break;
    }
  }
  if (quad_pos != 0) return std::nullopt;
  return out;
}

std::optional<QByteArray> strict_hex(const QString& text) {
  if (text.size() % 2 != 0) return std::nullopt;
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    const bool hex =
        (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
    if (!hex) return std::nullopt;
  }
  return QByteArray::fromHex(text.toLatin1());
}

}  // namespace

namespace guide_text {

QString decode(const QString& text) {
  if (text.isEmpty()) return QString();
  // A text without a single Base64 character would "decode" to nothing and
  // blank a programme title such as "..."; it is shown as it stands instead.
  if (const auto bytes = lenient_base64(text); bytes && !bytes->isEmpty() && is_valid_utf8(*bytes)) {
    return QString::fromUtf8(*bytes);
  }
  if (const auto bytes = strict_hex(text); bytes && is_valid_utf8(*bytes)) {
    return QString::fromUtf8(*bytes);
  }
  return text;
}

}  // namespace guide_text
