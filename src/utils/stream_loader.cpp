#include "utils/stream_loader.h"

StreamLoaderThread::StreamLoaderThread(std::shared_ptr<XtreamClient> client, QVariantMap channel,
                                       QObject* parent)
    : APILoaderThread(
          [client = std::move(client), channel = std::move(channel)]() -> QVariant {
            const QVariant stream_id = channel.value(QStringLiteral("stream_id"));
            QVariantMap data;
            data.insert(QStringLiteral("url"), client->get_stream_url(stream_id, QStringLiteral("m3u8"),
                                                                      QStringLiteral("live")));
            data.insert(QStringLiteral("epg"), to_variant(client->get_short_epg(stream_id)));
            return data;
          },
          {}, parent) {
  // Direct: re-emitted on the worker thread, so receivers get it queued.
  connect(this, &APILoaderThread::result_ready, this,
          [this](const QVariant& data, const QVariant&) { Q_EMIT data_loaded(data.toMap()); },
          Qt::DirectConnection);
  connect(this, &APILoaderThread::error_occurred, this, [this](const QString&) {
    Q_EMIT data_loaded({{QStringLiteral("url"), QVariant()}, {QStringLiteral("epg"), QVariant()}});
  }, Qt::DirectConnection);
}
