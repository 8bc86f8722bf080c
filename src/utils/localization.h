#pragma once
// Every text the user reads, in five languages, and the one
// process-wide current language. Inside QObject subclasses call loc::tr,
// since QObject::tr would hide an unqualified tr.

#include <QHash>
#include <QString>

namespace loc {

using Table = QHash<QString, QString>;

// Language code -> key -> text.
const QHash<QString, Table>& TRANSLATIONS();

void set_language(const QString& lang_code);
QString get_language();
QString tr(const QString& key);

}  // namespace loc
