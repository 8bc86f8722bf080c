#pragma once
// The live page's "Recently Watched" category: the profile's last channels,
// most recent first, narrowed by the search text like any other category.
#include <QString>

#include "database.h"

namespace recent_channels {

// The category's filter value, beside "favorites" and the provider's ids.
inline const QString VALUE = QStringLiteral("recent");
inline constexpr const char* TITLE_KEY = "recently_watched_row";

// The channels to list; empty (and said) when the store cannot be read.
db::RecordList read(qint64 profile_id, const QString& search_text);

}  // namespace recent_channels
