#pragma once
// Every text the user reads, in five languages, and the one
// process-wide current language. Inside QObject subclasses call loc::tr,
// since QObject::tr would hide an unqualified tr.

#include <QHash>
#include <QString>
#include <QStringList>

namespace loc {

using Table = QHash<QString, QString>;

// Language code -> key -> text.
const QHash<QString, Table>& TRANSLATIONS();

void set_language(const QString& lang_code);
QString get_language();
QString tr(const QString& key);

// `pattern` with %1..%9 replaced by the arguments, in one pass (an argument
// holding "%1" stays as it is).
QString fill(const QString& pattern, const QStringList& args);

// A report of a background worker, sent in English ("Sync failed: {reason}",
// "Invalid credentials", ...), in the current language: each known form is
// translated, its values too where they are known forms themselves; anything
// else (a server's or library's own words) stays as it came. In English it
// gives the text back unchanged.
QString tr_message(const QString& english);

}  // namespace loc
