/*
 * Loads a profile's recent channels and keeps, in their order, those whose folded name matches the
 * search text.
 */
#include "ui/recent_channels.h"

#include <exception>
#include <string>

#include "utils/diagnostics.h"
#include "utils/text_match.h"

namespace recent_channels {

db::RecordList read(qint64 profile_id, const QString& search_text) {
  db::RecordList rows;
  try {
    rows = db::read_recent_channels(profile_id);
  } catch (const std::exception& e) {
    diag::say(QStringLiteral("DEBUG: Reading recent channels failed: %1").arg(QString::fromUtf8(e.what())));
    return {};
  }
  const text_match::Pattern pattern = text_match::compile(search_text);
  // With nothing to search for, the list is returned whole.
  if (pattern.empty()) return rows;
  db::RecordList out;
  for (const QVariantMap& row : rows) {
    // The name is folded before it is compared with the compiled pattern.
    const std::string name = text_match::fold(row.value(QStringLiteral("name")).toString().toStdString());
    if (text_match::matches(pattern, name.c_str(), name.size())) out.append(row);
  }
  return out;
}

}  // namespace recent_channels
