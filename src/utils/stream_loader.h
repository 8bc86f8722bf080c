#pragma once
// Fetches one live channel's stream address and short programme guide off the
// user-interface thread, on the shared background runner.

#include <QVariantMap>

#include <memory>

#include "utils/async_loader.h"

class StreamLoaderThread : public APILoaderThread {
  Q_OBJECT
 public:
  StreamLoaderThread(std::shared_ptr<XtreamClient> client, QVariantMap channel,
                     QObject* parent = nullptr);

 Q_SIGNALS:
  // "url": stream address (QString) or invalid; "epg": the reply (see
  // json_from_variant) or invalid. Emitted once per run, from the worker thread.
  void data_loaded(const QVariantMap& data);
};
