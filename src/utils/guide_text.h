#pragma once
// Programme guide texts as providers send them: Base64 (lenient), else
// hexadecimal, each only when it decodes to strict UTF-8, else the text as it
// stands.

#include <QString>

namespace guide_text {

// Never blanks a text that is not empty: one that decodes to nothing is
// returned unchanged.
QString decode(const QString& text);

}  // namespace guide_text
