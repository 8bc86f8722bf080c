/*
 * Puts watch marks on a row of posters: it collects their ids, reads all their states at once and
 * hands each poster its mark.
 */
#include "ui/home_marks.h"

#include <exception>

#include "database.h"
#include "ui/home_page.h"
#include "ui/watch_marks.h"
#include "utils/diagnostics.h"

namespace home_marks {

void apply(qint64 profile_id, const QList<PosterWidget*>& posters, const QString& item_type) {
  const bool movies = item_type == QLatin1String("movie");
  // Checked first, because from here on anything that is not a movie is read as a series.
  if (!movies && item_type != QLatin1String("series")) return;
  const QString key = movies ? QStringLiteral("stream_id") : QStringLiteral("series_id");
  QList<qint64> ids;
  ids.reserve(posters.size());
  for (const PosterWidget* poster : posters) ids << poster->record().value(key).toLongLong();
  QHash<qint64, db::WatchState> states;
  // When the read throws, the posters keep the marks they had.
  try {
    states = movies ? db::read_watch_states(profile_id, db::WatchKind::Movie, ids)
                    : db::read_series_states(profile_id, ids);
  } catch (const std::exception& e) {
    diag::say(QStringLiteral("DEBUG: Reading watch history failed: %1").arg(QString::fromUtf8(e.what())));
    return;
  }
  for (qsizetype i = 0; i < posters.size(); ++i) {
    // States are looked up by id, so their order does not matter; ids[i] belongs to posters[i].
    const auto it = states.constFind(ids[i]);
    if (it == states.cend()) {
      // An invalid QVariant means no mark and clears one left on a reused poster.
      posters[i]->set_watch_mark(QVariant());
      continue;
    }
    posters[i]->set_watch_mark(movies ? watch_marks::mark_of(*it) : watch_marks::series_mark_of(*it));
  }
}

}  // namespace home_marks
