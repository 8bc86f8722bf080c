#pragma once
// How far each Home poster was watched: the thin bar or the watched mark of
// the grid tiles, on posters of movies and series.
#include <QList>
#include <QString>

class PosterWidget;

namespace home_marks {

// Marks the posters of one row from one read of their history: movies by
// their stream ids, series by their latest episodes; posters without any
// history lose their mark. Rows of other types ("live") are left alone.
void apply(qint64 profile_id, const QList<PosterWidget*>& posters, const QString& item_type);

}  // namespace home_marks
