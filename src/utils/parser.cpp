#include "utils/parser.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QUrl>

namespace {

// Form decoding: "+" is a blank, then percent-decoding of UTF-8 bytes.
QString form_decode(const QString& raw) {
  QByteArray bytes = raw.toUtf8();
  bytes.replace('+', ' ');
  return QString::fromUtf8(QByteArray::fromPercentEncoding(bytes));
}

// First value of a query parameter, or nothing when absent or empty.
std::optional<QString> first_param(const QString& query, const QString& name) {
  const QStringList pairs = query.split(u'&');
  for (const QString& pair : pairs) {
    const qsizetype eq = pair.indexOf(u'=');
    const QString key = form_decode(eq < 0 ? pair : pair.left(eq));
    if (key != name) continue;
    // Blank occurrences are skipped; the first non-empty value wins.
    if (eq < 0) continue;
    const QString value = form_decode(pair.mid(eq + 1));
    if (value.isEmpty()) continue;
    return value;
  }
  return std::nullopt;
}

std::optional<M3uCredentials> from_link(const QString& text) {
  // Scheme and network location are taken as written, so split by hand
  // rather than through QUrl (which would normalise host and port).
  // URL readers drop tabs and line breaks anywhere in the address.
  QString trimmed = text.trimmed();
  trimmed.remove(u'\t').remove(u'\r').remove(u'\n');
  const qsizetype sep = trimmed.indexOf(QStringLiteral("://"));
  if (sep <= 0) return std::nullopt;
  const QString scheme = trimmed.left(sep);
  static const QRegularExpression scheme_re(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*$"));
  if (!scheme_re.match(scheme).hasMatch()) return std::nullopt;
  const QString rest = trimmed.mid(sep + 3);
  qsizetype loc_end = rest.size();
  for (QChar c : {QChar(u'/'), QChar(u'?'), QChar(u'#')}) {
    const qsizetype i = rest.indexOf(c);
    if (i >= 0 && i < loc_end) loc_end = i;
  }
  const QString netloc = rest.left(loc_end);
  QString query;
  const qsizetype q = rest.indexOf(u'?');
  if (q >= 0) {
    query = rest.mid(q + 1);
    const qsizetype hash = query.indexOf(u'#');
    if (hash >= 0) query = query.left(hash);
  }
  M3uCredentials out;
  if (!netloc.isEmpty()) out.server = scheme + QStringLiteral("://") + netloc;
  out.username = first_param(query, QStringLiteral("username"));
  out.password = first_param(query, QStringLiteral("password"));
  return out;
}

}  // namespace

M3uCredentials extract_from_m3u(const QString& content_or_url) {
  const QString& text = content_or_url;
  if (text.contains(QStringLiteral("get.php")) && text.contains(QStringLiteral("username=")) &&
      text.contains(QStringLiteral("password="))) {
    if (auto link = from_link(text)) return *link;
  }
  static const QRegularExpression stream_re(QStringLiteral("(https?://[^/]+)/([^/]+)/([^/]+)/"));
  const QRegularExpressionMatch m = stream_re.match(text);
  if (m.hasMatch()) return {m.captured(1), m.captured(2), m.captured(3)};
  return {};
}
