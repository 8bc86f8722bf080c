/*
 * Builds a job for the base runner and turns its two outcomes into the single signal data_loaded.
 * One constructor shares a ready client, the other picks panel or playlist from the profile; both
 * then call forward_results. Receivers can hand the record to target_of to get what the player
 * opens.
 */
#include "utils/stream_loader.h"

namespace {

QVariantMap panel_data(XtreamClient& client, const QVariantMap& channel) {
  const QVariant stream_id = channel.value(QStringLiteral("stream_id"));
  QVariantMap data;
  data.insert(QStringLiteral("url"), client.get_stream_url(stream_id, QStringLiteral("m3u8"), QStringLiteral("live")));
  data.insert(QStringLiteral("epg"), to_variant(client.get_short_epg(stream_id)));
  return data;
}

}  // namespace

StreamLoaderThread::StreamLoaderThread(std::shared_ptr<XtreamClient> client, QVariantMap channel,
                                       QObject* parent)
    : APILoaderThread(
          [client = std::move(client), channel = std::move(channel)]() -> QVariant {
            // The job holds its own share of the client, so the caller may drop its pointer while
            // the job runs.
            return panel_data(*client, channel);
          },
          {}, parent) {
  forward_results();
}

StreamLoaderThread::StreamLoaderThread(const QVariantMap& profile, QVariantMap channel, QObject* parent)
    : APILoaderThread(
          [profile, channel = std::move(channel)]() -> QVariant {
            if (!playlist::is_playlist_profile(profile)) {
              // Built inside the job, so the client is created, used and destroyed within one run.
              XtreamClient client(profile.value(QStringLiteral("url")).toString(),
                                  profile.value(QStringLiteral("username")).toString(),
                                  profile.value(QStringLiteral("password")).toString());
              return panel_data(client, channel);
            }
            const playlist::StreamTarget target =
                playlist::stream_target(profile, channel, {}, QStringLiteral("m3u8"), QStringLiteral("live"));
            // An empty address becomes an invalid QVariant, the same form the failure record uses.
            return QVariantMap{{QStringLiteral("url"), target.url.isEmpty() ? QVariant() : QVariant(target.url)},
                               {QStringLiteral("epg"), QVariant()},
                               {QStringLiteral("user_agent"), target.user_agent},
                               {QStringLiteral("referrer"), target.referrer}};
          },
          {}, parent) {
  forward_results();
}

// Keys a record lacks read as empty strings: a panel's record has no "user_agent" or "referrer",
// and a failed one has no address either.
playlist::StreamTarget StreamLoaderThread::target_of(const QVariantMap& data) {
  return {data.value(QStringLiteral("url")).toString(), data.value(QStringLiteral("user_agent")).toString(),
          data.value(QStringLiteral("referrer")).toString()};
}

void StreamLoaderThread::forward_results() {
  // Direct: re-emitted on the worker thread, so receivers get it queued.
  connect(this, &APILoaderThread::result_ready, this,
          [this](const QVariant& data, const QVariant&) { Q_EMIT data_loaded(data.toMap()); },
          Qt::DirectConnection);
  // The error text is dropped here; a failure arrives as a record with both values invalid, so
  // receivers have one signal to handle.
  connect(this, &APILoaderThread::error_occurred, this, [this](const QString&) {
    Q_EMIT data_loaded({{QStringLiteral("url"), QVariant()}, {QStringLiteral("epg"), QVariant()}});
  }, Qt::DirectConnection);
}
