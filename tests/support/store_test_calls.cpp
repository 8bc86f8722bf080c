#include "support/store_test_calls.h"

#include "database/connection.h"

#include <stdexcept>

namespace store_test {

db::RecordList query(const QString& sql, const QVariantList& params, int busy_timeout_ms) {
  db::detail::Connection conn(busy_timeout_ms);
  db::detail::Statement st(conn, sql.toStdString());
  st.bind_all(params);
  return st.all();
}

void toggle_favorite(const QString& table, qint64 item_id, bool is_favorite) {
  // Without profile and provider ids the writer finds the row by its local id.
  db::queue_favorite(table, db::Record{{QStringLiteral("id"), item_id}}, is_favorite);
  if (!db::wait_favorite_writes(60000)) throw std::runtime_error("the favourite write did not land");
}

}  // namespace store_test
