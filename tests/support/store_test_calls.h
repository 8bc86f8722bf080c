#pragma once
// Store calls that only tests make: plain SQL on the file and a favourite
// mark written and waited for, both through the store's own connection type
// and favourites writer.
#include "database.h"

#include <QString>
#include <QVariantList>

namespace store_test {

// Runs `sql` with positional parameters bound on a connection of its own to
// DB_NAME (made when missing), and returns the rows keyed by column name.
// Throws on failure.
db::RecordList query(const QString& sql, const QVariantList& params, int busy_timeout_ms);

// Sets is_favorite of the row whose local id is item_id and waits until the
// write has landed. Throws when it does not land in time.
void toggle_favorite(const QString& table, qint64 item_id, bool is_favorite);

}  // namespace store_test
