/*
 * Carries playlist bytes from a download or a local file through an M3uReader, whose sink hands
 * each batch to a PlaylistSorter and writes the resulting rows inside one database transaction.
 * Transaction and sorter are made together by the first batch, or after the reader's finish() if
 * no batch came, and the commit comes last, so a stop or an exception before it leaves nothing
 * committed. The location check and the pasted-text test run the same reader with a sink that
 * refuses its first batch, and they take that refusal as proof that a stream was found.
 */
#include "playlist/playlist_import.h"

#include "database.h"
#include "playlist/m3u_reader.h"
#include "playlist/playlist_sort.h"
#include "playlist/stream_source.h"
#include "utils/api_handler.h"

#include <QDir>
#include <QFile>
#include <QUuid>
#include <QFileInfo>
#include <QStringList>

#include <exception>
#include <optional>
#include <stdexcept>
#include <vector>

namespace playlist {

namespace {

// A threshold, not a cap: 1999 rows may wait while a batch of 2000 more arrives, and then 3999 go
// out in one insert.
constexpr std::size_t kChunk = 2000;
constexpr qint64 kReadBlock = qint64(1) << 20;
constexpr int kStallSeconds = 30;

[[noreturn]] void fail(const QString& message) { throw std::runtime_error(message.toStdString()); }

bool is_link(const QString& location) {
  return location.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
         location.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

// Ends with a sentence when the download did not bring a whole 200 reply.
// False when it was stopped.
bool downloaded(const XtreamClient::Response& r, std::uint64_t max_bytes) {
  if (r.stopped) return false;
  if (r.too_large) fail(QString("The playlist is larger than %1 MiB.").arg(max_bytes >> 20));
  if (!r.ok) fail("The playlist could not be downloaded: " + QString::fromStdString(r.error));
  if (r.status != 200) {
    fail(QString("The playlist could not be downloaded: the server answered with status %1.").arg(r.status));
  }
  return true;
}

// Hands a local file to `consume` block by block. False when stopped.
bool read_file(const QString& path, const std::atomic_bool& running,
               const std::function<bool(const char*, std::size_t)>& consume) {
  const QFileInfo info(path);
  // Not a pipe or a device: those could block or never end.
  if (!info.isFile()) fail("The playlist file does not exist: " + path);
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) fail("The playlist file cannot be read: " + path);
  std::vector<char> block(static_cast<std::size_t>(kReadBlock));
  while (running.load()) {
    const qint64 n = file.read(block.data(), kReadBlock);
    if (n < 0) fail("The playlist file cannot be read: " + path);
    if (n == 0) return true;
    // A refusal by the consumer still counts as read: the reader ended by itself and its finish()
    // tells why. False is kept for `running` having turned off.
    if (!consume(block.data(), static_cast<std::size_t>(n))) return true;
  }
  return false;
}

// Writes the sorter's pending rows of one table once a chunk is full (or
// all of them with `all`), and tells the count.
void write_rows(db::WriteTransaction& tx, db::RowBatch& rows, const char* table, bool all, const char* item_type,
                std::uint64_t count, const CountCallback& on_count) {
  if (rows.row_count() == 0 || (!all && rows.row_count() < kChunk)) return;
  tx.insert(QString::fromLatin1(table), rows);
  // Only the values go; the column names were set once by the sorter and serve the next chunk.
  rows.values.clear();
  // Reports the running total rather than the size of this chunk; episodes pass a null item type
  // and are written without a report.
  if (item_type && on_count) on_count(item_type, static_cast<int>(count));
}

}  // namespace

bool import_playlist(XtreamClient& http, const QString& location, qint64 profile_id,
                     const std::atomic_bool& running, const CountCallback& on_count, ImportCounts* counts) {
  const bool link = is_link(location);
  const QString path = local_file_of(location);
  if (!link && path.isEmpty()) fail("The playlist's location is neither a link nor a file.");
  if (!running.load()) return false;

  // Begun with the first entries, so a server that is slow to answer holds
  // no lock; until commit, readers and a killed process see the previous
  // playlist.
  std::optional<db::WriteTransaction> tx;
  std::optional<PlaylistSorter> sorter;
  const auto begin = [&] {
    if (tx) return;
    tx.emplace();
    const auto favorites = [&](const char* table) { return tx->favorites(QString::fromLatin1(table), profile_id); };
    // Read before the deletion below, which would take the favourite marks with it.
    sorter.emplace(profile_id, PreviousFavorites::from_records(favorites("live_channels"), favorites("movies"),
                                                               favorites("series")));
    for (const char* table : {"categories", "live_channels", "movies", "series", "episodes"}) {
      tx->delete_rows(QString::fromLatin1(table), profile_id);
    }
  };
  // Needs begin() to have run. Categories and series are not written here, since their rows exist
  // only once the sorter has finished.
  auto write_pending = [&](bool all) {
    write_rows(*tx, sorter->live_rows(), "live_channels", all, "Channels", sorter->live_count(), on_count);
    write_rows(*tx, sorter->movie_rows(), "movies", all, "Movies", sorter->movie_count(), on_count);
    write_rows(*tx, sorter->episode_rows(), "episodes", all, nullptr, 0, on_count);
  };
  M3uReader::Options options;
  if (link) options.base_url = location.toStdString();
  M3uReader reader(
      [&](std::vector<Entry>& batch) {
        // Refusing the batch makes the reader report `stopped`, which becomes a return of false
        // after finish().
        if (!running.load()) return false;
        begin();
        sorter->add(batch);
        write_pending(false);
        return true;
      },
      options);

  if (link) {
    // Read as it arrives: the download and the writing overlap. A failure
    // inside the transfer's callback is carried out of it and raised here.
    std::exception_ptr failure;
    const XtreamClient::Response r = http.download(
        location,
        [&](const char* data, std::size_t n) {
          try {
            return reader.feed(data, n);
          } catch (...) {
            failure = std::current_exception();
            return false;
          }
        },
        options.max_bytes, kStallSeconds);
    // Raised before the response is judged; otherwise a database error could be reported as a
    // failed download.
    if (failure) std::rethrow_exception(failure);
    // Judged before finish(), so a broken download fails even when the part that arrived reads
    // well as a playlist.
    if (!downloaded(r, options.max_bytes)) return false;
  } else if (!read_file(path, running, [&](const char* data, std::size_t n) { return reader.feed(data, n); })) {
    return false;
  }
  // May still call the sink with the last batch, so the sorter must not be finished earlier.
  const M3uReader::Result result = reader.finish();
  if (result.stopped || !running.load()) return false;
  if (!result.ok) fail(QString::fromStdString(result.error));

  // Does nothing when a batch has come; otherwise it makes the transaction and the sorter used
  // from here on.
  begin();
  SortedTail tail = sorter->finish();
  write_pending(true);
  tx->insert(QStringLiteral("categories"), tail.categories);
  const std::size_t series_rows = tail.series.row_count();
  tx->insert(QStringLiteral("series"), tail.series);
  if (on_count && series_rows > 0) on_count("Series", static_cast<int>(series_rows));
  // Marks rows by their stream id, so the last live and movie rows must be in the table by now.
  tx->mark_favorites(QStringLiteral("live_channels"), profile_id, "stream_id", tail.late_live);
  tx->mark_favorites(QStringLiteral("movies"), profile_id, "stream_id", tail.late_movies);
  QStringList guides;
  for (const std::string& g : result.guide_urls) guides << QString::fromStdString(g);
  // Written even when the header named none, so that links from the previous playlist do not
  // linger.
  tx->set_setting(profile_id, HEADER_GUIDE_KEY, guides.join(u'\n'));
  tx->set_setting(profile_id, db::CATALOGUE_COMPLETE_KEY, QStringLiteral("1"));
  // Last chance to stop: leaving here drops the uncommitted transaction, and `counts` stays
  // untouched.
  if (!running.load()) return false;
  tx->commit();
  if (counts) *counts = {sorter->live_count(), sorter->movie_count(), series_rows, sorter->episode_count()};
  return true;
}

void check_playlist(XtreamClient& http, const QString& location, const std::atomic_bool& running) {
  M3uReader::Options options;
  // Lets the sink run on the first entry rather than after 2000, so a download can end early.
  options.batch_size = 1;
  if (is_link(location)) options.base_url = location.toStdString();
  // The first stream is enough to know.
  M3uReader reader([](std::vector<Entry>&) { return false; }, options);
  const QString path = local_file_of(location);
  if (is_link(location)) {
    const XtreamClient::Response r = http.download(
        location, [&](const char* data, std::size_t n) { return reader.feed(data, n); }, options.max_bytes,
        kStallSeconds);
    if (!downloaded(r, options.max_bytes)) fail("The check was stopped.");
  } else if (path.isEmpty()) {
    fail("The playlist's location is neither a link nor a file.");
  } else if (!read_file(path, running, [&](const char* data, std::size_t n) { return reader.feed(data, n); })) {
    fail("The check was stopped.");
  }
  const M3uReader::Result result = reader.finish();
  // A stop comes from the sink, which is called with a batch of entries, so it counts as success.
  if (!result.ok && !result.stopped) fail(QString::fromStdString(result.error));
}

QStringList guide_links(const QVariantMap& profile) {
  QStringList links;
  const auto take = [&](const QString& text, QChar separator) {
    for (const QString& piece : text.split(separator, Qt::SkipEmptyParts)) {
      const QString link = piece.trimmed();
      if (is_link(link)) links << link;
    }
  };
  take(profile.value(QStringLiteral("guide_url")).toString(), u',');
  const QVariant id = profile.value(QStringLiteral("id"));
  if (links.isEmpty() && id.isValid()) {
    // Split by line, as the import joined them, so a comma within a link does not cut it in two.
    take(db::get_setting(id.toLongLong(), QString::fromLatin1(HEADER_GUIDE_KEY)).value_or(QString()), u'\n');
  }
  links.removeDuplicates();
  return links;
}

bool is_playlist_text(const QString& text) {
  M3uReader reader([](std::vector<Entry>&) { return false; });
  const QByteArray bytes = text.toUtf8();
  reader.feed(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  const M3uReader::Result result = reader.finish();
  return result.ok || result.stopped;
}

namespace {

// Pasted playlists are kept in the data directory (the working directory).
const QString kPastedFolder = QStringLiteral("playlists");

}  // namespace

QString save_pasted_playlist(const QString& text) {
  QDir dir = QDir::current();
  if (!dir.mkpath(kPastedFolder) || !dir.cd(kPastedFolder)) {
    throw std::runtime_error("cannot make the playlists folder");
  }
  // remove_pasted_playlist recognises kept files by this form, a UUID without braces plus .m3u, so
  // the two must change together.
  const QString path = dir.absoluteFilePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + ".m3u");
  QFile file(path);
  const QByteArray bytes = text.toUtf8();
  // NewOnly refuses to overwrite an existing file, and flush() pushes buffered bytes out so that a
  // full disk shows up here and does not pass unnoticed on close.
  if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(bytes) != bytes.size() || !file.flush()) {
    throw std::runtime_error("cannot write " + path.toStdString() + ": " + file.errorString().toStdString());
  }
  return path;
}

bool remove_pasted_playlist(const QString& location) {
  const QString path = local_file_of(location);
  if (path.isEmpty()) return true;
  const QFileInfo file(path);
  const QFileInfo folder(QDir::current().absoluteFilePath(kPastedFolder));
  // Only a name save_pasted_playlist gives, in that folder once links are
  // resolved: a file the user keeps there is left alone.
  const bool kept = file.isFile() && folder.isDir() && file.canonicalPath() == folder.canonicalFilePath() &&
                    file.suffix() == QLatin1String("m3u") && !QUuid::fromString(file.completeBaseName()).isNull();
  // A file already gone lands here as well, since isFile() is false for it, and counts as success.
  if (!kept) return true;
  return QFile::remove(file.canonicalFilePath());
}

}  // namespace playlist
