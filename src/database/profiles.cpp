// Provider accounts, their passwords kept by reference in the credential
// store, and the removal of a profile's catalogue.
#include "credential_store.h"
#include "database/guide_tables.h"
#include "database/internal.h"
#include "playlist/playlist_import.h"
#include "utils/diagnostics.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QUuid>

namespace db {

using detail::Connection;
using detail::Statement;
using detail::text;

namespace {

// The password column holds this prefix followed by an entry name in the
// credential store; anything else is a plain password from an older file.
const QString kSecretPrefix = QStringLiteral("tavik-secret:");

// Secrets this process already knows, by reference: avoids a round trip to the
// credential store on every read, and keeps a password usable for the session
// when the store does not answer.
struct SecretCache {
  QMutex mutex;
  QHash<QString, QString> by_ref;
};

// Built on the first call; C++ lets one thread construct it while others wait, so no start-up
// order matters.
SecretCache& secrets() {
  static SecretCache cache;
  return cache;
}

// Returns the reference to put in the column, not the password. Each call makes a fresh UUID, so
// the same password saved twice gets two references and forgetting one leaves the other usable.
QString store_password(const QString& name, const QString& password) {
  const QString ref = kSecretPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces);
  {
    // The inner scope releases the mutex before the write is handed over, so the callback or
    // another reader never waits on it.
    QMutexLocker lock(&secrets().mutex);
    secrets().by_ref.insert(ref, password);
  }
  // Known from here on through the cache; the store may take its time.
  const std::string profile = text(name);
  // The callback may run after this function has returned, so it holds its own copy of the name.
  write_secret_later(ref, password, [profile](bool ok) {
    if (!ok) {
      diag::say("ERROR: The password of profile '" + profile +
                "' cannot be remembered: no credential store answered. It is kept in memory until the "
                "program ends.");
    }
  });
  return ref;
}

// Turns a column value into the password: text without the prefix, including an empty or null
// column, comes back as it is, and a reference is looked up in the cache first, then in the
// credential store.
QString usable_password(const QVariant& column) {
  const QString stored = column.toString();
  if (!stored.startsWith(kSecretPrefix)) return stored;
  {
    QMutexLocker lock(&secrets().mutex);
    auto it = secrets().by_ref.constFind(stored);
    if (it != secrets().by_ref.constEnd()) return *it;
  }
  // Asked without the mutex held, so a slow store does not hold up readers of cached entries. Two
  // threads that miss together both ask, and the later insert just replaces the earlier.
  std::optional<QString> secret = credential_store()->read(stored);
  // A failed read is not cached, so the next call asks the store again. Callers get an empty
  // password meanwhile.
  if (!secret) {
    diag::say("ERROR: The stored password of a profile could not be read from the credential store.");
    return QString();
  }
  QMutexLocker lock(&secrets().mutex);
  secrets().by_ref.insert(stored, *secret);
  return *secret;
}

// A plain password has no entry to remove. For a reference the cached copy goes first, then the
// removal from the store is queued.
void forget_password(const QVariant& column) {
  const QString stored = column.toString();
  if (!stored.startsWith(kSecretPrefix)) return;
  {
    QMutexLocker lock(&secrets().mutex);
    secrets().by_ref.remove(stored);
  }
  remove_secret_later(stored);
}

Record with_usable_password(Record r) {
  r.insert("password", usable_password(r.value("password")));
  const QVariant guide = r.value("guide_url");
  // A null guide link stays null; passing it through would turn it into an empty string.
  if (guide.isValid() && !guide.isNull()) r.insert("guide_url", usable_password(guide));
  return r;
}

// SQLite cannot bind table or column names, so these are joined into the text and must be literals
// from this file. Only the id is bound.
void delete_where_profile(Connection& conn, const char* table, const char* key, qint64 profile_id) {
  Statement st(conn, std::string("DELETE FROM ") + table + " WHERE " + key + " = ?");
  st.bind(1, QVariant(profile_id));
  st.run();
}

}  // namespace

qint64 add_profile(const QString& name, const QString& username, const QString& password, const QString& url) {
  const QString ref = store_password(name, password);
  Connection conn;
  Statement st(conn, "INSERT INTO profiles (name, username, password, url, is_active) VALUES (?, ?, ?, ?, 0)");
  st.bind_all({name, username, ref, url});
  st.run();
  // The row id is kept per connection, so it must be asked of the one that made the insert.
  return conn.last_insert_rowid();
}

bool update_profile(qint64 profile_id, const QString& name, const QString& username, const QString& password,
                    const QString& url) {
  QVariant old_ref;
  {
    Connection conn;
    // In SQL a null kind compared with != gives null, not true, so older rows need the IS NULL
    // test. A playlist or unknown id returns false before any new secret is stored.
    Statement st(conn, "SELECT password FROM profiles WHERE id = ? AND (kind IS NULL OR kind != ?)");
    st.bind_all({QVariant(profile_id), QString::fromLatin1(PROFILE_KIND_PLAYLIST)});
    if (!st.step()) return false;
    old_ref = st.column(0);
  }
  const QString ref = store_password(name, password);
  bool updated = false;
  try {
    Connection conn;
    Statement st(conn, "UPDATE profiles SET name = ?, username = ?, password = ?, url = ? WHERE id = ?");
    st.bind_all({name, username, ref, url, QVariant(profile_id)});
    st.run();
    // The row can vanish between the two connections; no change then means the new reference is
    // the one to forget.
    updated = conn.changes() > 0;
  } catch (...) {
    // The row still holds the old reference, so only the new entry goes.
    forget_password(ref);
    throw;
  }
  // Forgotten only once the row points at the new entry.
  forget_password(updated ? old_ref : QVariant(ref));
  return updated;
}

// The source goes into the password column as a secret reference, while url gets only the display
// text. An empty guide link is stored as null.
qint64 add_playlist_profile(const QString& name, const QString& source, const QString& display,
                            const QString& guide_url) {
  const QString source_ref = store_password(name, source);
  const QVariant guide_ref = guide_url.isEmpty() ? QVariant() : QVariant(store_password(name, guide_url));
  Connection conn;
  Statement st(conn,
               "INSERT INTO profiles (name, username, password, url, is_active, kind, guide_url) "
               "VALUES (?, '', ?, ?, 0, ?, ?)");
  st.bind_all({name, source_ref, display, QString::fromLatin1(PROFILE_KIND_PLAYLIST), guide_ref});
  st.run();
  return conn.last_insert_rowid();
}

RecordList get_profiles() {
  RecordList rows;
  {
    // This scope closes the statement and connection before the passwords are looked up, which may
    // have to wait for the credential store.
    Connection conn;
    Statement st(conn, "SELECT * FROM profiles ORDER BY id");
    rows = st.all();
  }
  for (Record& r : rows) r = with_usable_password(r);
  return rows;
}

std::optional<Record> get_active_profile() {
  std::optional<Record> found;
  {
    Connection conn;
    // Should several rows be marked active, the lowest id wins.
    Statement st(conn, "SELECT * FROM profiles WHERE is_active = 1 ORDER BY id LIMIT 1");
    if (st.step()) found = st.record();
  }
  if (found) return with_usable_password(*found);
  return std::nullopt;
}

// Stops at the first channel, movie or series found; categories or episodes alone do not count.
bool has_profile_content(qint64 profile_id) {
  Connection conn;
  for (const QString& table : detail::item_tables()) {
    Statement st(conn, "SELECT 1 FROM " + text(table) + " WHERE profile_id = ? LIMIT 1");
    st.bind(1, QVariant(profile_id));
    if (st.step()) return true;
  }
  return false;
}

void delete_profile(qint64 profile_id) {
  QVariant password_ref, guide_ref;
  bool is_playlist = false;
  try {
    // The references are read before the row is deleted, and the secrets are forgotten only after
    // the commit. A failed transaction therefore leaves the profile with its passwords intact.
    Connection conn;
    {
      Statement st(conn, "SELECT password, guide_url, kind FROM profiles WHERE id = ?");
      st.bind(1, QVariant(profile_id));
      if (st.step()) {
        password_ref = st.column(0);
        guide_ref = st.column(1);
        is_playlist = st.column(2).toString() == QLatin1String(PROFILE_KIND_PLAYLIST);
      }
    }
    detail::in_transaction(conn, [&] {
      // A playlist's episodes are stored rows too.
      for (const char* table : {"categories", "live_channels", "movies", "series", "episodes",
                                "watch_positions", "watch_channels"}) {
        delete_where_profile(conn, table, "profile_id", profile_id);
      }
      guide::detail::remove_in(conn, profile_id);
      delete_where_profile(conn, "profiles", "id", profile_id);
    });
    detail::remove_kept_indexes(profile_id);
  } catch (const std::exception& e) {
    diag::say("Error deleting profile " + std::to_string(profile_id) + ": " + e.what());
    return;
  }
  // A pasted playlist's copy belongs to its profile; a chosen file is the user's.
  if (is_playlist && !playlist::remove_pasted_playlist(usable_password(password_ref))) {
    diag::say("DEBUG: The kept copy of profile " + std::to_string(profile_id) + "'s playlist could not be removed.");
  }
  // Must follow the playlist removal above, which still needs the source this reference leads to.
  if (password_ref.isValid()) forget_password(password_ref);
  if (guide_ref.isValid() && !guide_ref.isNull()) forget_password(guide_ref);
}

void set_active_profile(qint64 profile_id) {
  Connection conn;
  // One transaction, so readers never see the moment with no active profile. An unknown id does
  // leave none active.
  detail::in_transaction(conn, [&] {
    conn.exec("UPDATE profiles SET is_active = 0");
    Statement st(conn, "UPDATE profiles SET is_active = 1 WHERE id = ?");
    st.bind(1, QVariant(profile_id));
    st.run();
  });
}

// Empties the catalogue but keeps the profile row, its secrets and the watch history.
void clear_profile_content(qint64 profile_id) {
  Connection conn;
  detail::in_transaction(conn, [&] {
    for (const char* table : {"categories", "live_channels", "movies", "series", "episodes"}) {
      delete_where_profile(conn, table, "profile_id", profile_id);
    }
  });
}

}  // namespace db
