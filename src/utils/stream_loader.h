#pragma once
// Fetches one live channel's stream address and short programme guide off the
// user-interface thread, on the shared background runner.

#include <QVariantMap>

#include <memory>

#include "playlist/stream_source.h"
#include "utils/async_loader.h"

class StreamLoaderThread : public APILoaderThread {
  Q_OBJECT
 public:
  StreamLoaderThread(std::shared_ptr<XtreamClient> client, QVariantMap channel,
                     QObject* parent = nullptr);
  // For the profile's kind: a playlist channel plays its own address (with
  // its HTTP headers) and has no short guide from a panel.
  StreamLoaderThread(const QVariantMap& profile, QVariantMap channel, QObject* parent = nullptr);

  // What data_loaded's record asks the player to open.
  static playlist::StreamTarget target_of(const QVariantMap& data);

 Q_SIGNALS:
  // "url": stream address (QString) or invalid; "epg": the reply (see
  // json_from_variant) or invalid; "user_agent", "referrer" for a
  // playlist's. Emitted once per run, from the worker thread.
  void data_loaded(const QVariantMap& data);

 private:
  void forward_results();
};
