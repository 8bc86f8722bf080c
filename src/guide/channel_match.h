#pragma once
// Which guide channel a live channel's programmes come from: its
// epg_channel_id equal to a guide channel id (exactly, then ignoring case),
// else its name equal to one of the guide channel's display names, with case
// and blanks folded. Where several guide channels fit, the first one wins.

#include <QString>
#include <QStringList>

#include <vector>

namespace guide {

struct LiveChannelKey {
  QString epg_channel_id;
  QString name;
};

struct GuideChannelKey {
  QString id;
  QStringList display_names;
};

// For each live channel, in order, the index of its guide channel in `guide`, or -1.
std::vector<int> match_channels(const std::vector<LiveChannelKey>& live,
                                const std::vector<GuideChannelKey>& guide);

// A name as compared: compatibility-normalised, case-folded, without blanks.
QString folded_name(const QString& name);

}  // namespace guide
