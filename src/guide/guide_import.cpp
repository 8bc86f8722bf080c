/*
 * Runs one guide import on its own thread as a chain of callbacks: the download hands each piece
 * to the unpacker, that to the XML reader, and the reader hands batches of rows to the store's
 * writer through a sink. False from a later stage travels back up the chain and ends the download.
 * Client, writer and sink share one atomic flag, through which a stop reaches them. Rows become
 * the stored guide only by the commit at the end, after all addresses were read whole.
 */
#include "guide/guide_import.h"

#include <QDateTime>
#include <QUrl>

#include <algorithm>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>

#include "database/guide_store.h"
#include "guide/gzip_feed.h"
#include "guide/xmltv_reader.h"
#include "utils/api_handler.h"
#include "utils/auth_thread.h"
#include "utils/diagnostics.h"

namespace {

// Hands what the reader finds to the store and keeps the progress estimate
// of a guide without announced length: providers write each channel's
// programmes together, in channel order.
class StoreSink : public guide::GuideSink {
 public:
  StoreSink(db::guide::ImportWriter& writer, const std::atomic_bool& running)
      : writer_(writer), running_(running) {}

  bool add_channels(std::span<const guide::GuideChannel> batch) override {
    return guarded([&] {
      // emplace leaves a known id alone: the sink outlives each link's reader, so a channel named
      // again by a later link keeps its first position.
      for (const guide::GuideChannel& c : batch) order_.emplace(c.id, order_.size());
      writer_.add_channels(batch);
    });
  }
  bool add_programmes(std::span<const guide::GuideProgramme> batch) override {
    return guarded([&] {
      if (!batch.empty()) {
        const auto it = order_.find(batch.back().channel);
        if (it != order_.end()) furthest_ = std::max(furthest_, it->second + 1);
      }
      writer_.add_programmes(batch);
    });
  }

  // Why the store refused, empty when it did not.
  const std::string& error() const { return error_; }
  // Takes the furthest channel reached as a share of the channels known: with 200 channels and a
  // last row for the one at position 49, furthest_ is 50 and the result 25. It stops at 99 because
  // read rows are not yet a stored guide.
  int channel_percent() const {
    return order_.empty() ? 0 : int(std::min<std::size_t>(99, furthest_ * 100 / order_.size()));
  }

 private:
  // The reader calls the sink from inside Expat's C code, which no exception may cross, so a store
  // error is kept as text and becomes a false return. A stop also gives false but leaves error_
  // empty.
  template <typename Body>
  bool guarded(Body&& body) {
    if (!running_.load()) return false;
    try {
      body();
      return true;
    } catch (const std::exception& e) {
      error_ = e.what();
      return false;
    }
  }

  db::guide::ImportWriter& writer_;
  const std::atomic_bool& running_;
  std::unordered_map<std::string, std::size_t> order_;
  std::size_t furthest_ = 0;
  std::string error_;
};

}  // namespace

GuideImportWorker::GuideImportWorker(QString url, QString username, QString password,
                                     qint64 profile_id, QObject* parent)
    : QThread(parent),
      url_(std::move(url)),
      username_(std::move(username)),
      password_(std::move(password)),
      profile_id_(profile_id) {}

GuideImportWorker::GuideImportWorker(QStringList links, qint64 profile_id, QObject* parent)
    : QThread(parent), links_(std::move(links)), profile_id_(profile_id) {}

GuideImportWorker::~GuideImportWorker() {
  stop();
  wait();
}

void GuideImportWorker::stop() { running_ = false; }

QString GuideImportWorker::failure_text(const QString& reason) {
  return "Guide update failed: " + reason;
}

void GuideImportWorker::run() {
  XtreamClient client(url_, username_, password_);
  client.set_running_flag(&running_);
  QString reason;
  try {
    db::guide::ImportWriter writer(profile_id_, &running_);
    // Both go before the commit, so their memory is free for its matching.
    auto sink = std::make_unique<StoreSink>(writer, running_);
    std::unique_ptr<guide::XmltvReader> reader;
    // Below 0 so that show(0) is emitted; after that only a higher value is, so progress never
    // runs backwards.
    int shown = -1;
    const auto show = [&](int percent) {
      if (percent <= shown) return;
      shown = percent;
      emit progress(percent);
    };
    show(0);
    QStringList addresses = links_;
    if (addresses.isEmpty()) {
      // Form-encoded as the client sends its other requests, so its scrubbing
      // knows this form of the password too.
      const auto form = [](const QString& v) {
        return QString::fromLatin1(QUrl::toPercentEncoding(v).replace("%20", "+"));
      };
      addresses << client.base_url + "/xmltv.php?username=" + form(username_) +
                       "&password=" + form(password_);
    }
    const qsizetype parts = addresses.size();
    bool whole = true;
    for (qsizetype i = 0; i < parts && whole; ++i) {
      // Each address is an XML document of its own and needs a fresh reader. Its channel index
      // starts empty, so programmes are kept only for channels the same file declared before them.
      reader = std::make_unique<guide::XmltvReader>(*sink);
      guide::GzipFeed unpacked(
          [&](const char* data, std::size_t size) { return reader->feed(data, size); },
          client.limits.guide_bytes);
      client.set_progress_sink([&](std::uint64_t received, std::uint64_t total) {
        // Each address gets an equal share. With two of them, the second (i = 1) at 30 of 60 bytes
        // has part 50 and shows (100 + 50) / 2 = 75.
        const int part = total > 0 ? int(std::min<std::uint64_t>(99, received * 100 / total))
                                   : sink->channel_percent();
        show(int((i * 100 + part) / parts));
      });
      const XtreamClient::Response r = client.download(
          addresses[i],
          [&](const char* data, std::size_t size) { return unpacked.feed(data, size); },
          client.limits.guide_bytes);
      client.set_progress_sink({});
      if (!running_) return;
      const auto refusal = [&] {
        // The stage nearest the store knows the cause: when the store refuses, the reader says
        // only "stopped", and when the reader refuses, the unpacker has no text.
        const std::string& why = !sink->error().empty()      ? sink->error()
                                 : !unpacked.error().empty() ? unpacked.error()
                                                             : reader->error();
        return QString::fromStdString(why);
      };
      if (!r.ok) {
        // Said as the login says it, so it reads in the user's language.
        reason = r.unreachable.empty() ? QString::fromStdString(r.error)
                                       : UNREACHABLE_PREFIX + QString::fromStdString(r.unreachable);
      } else if (r.status != 200) {
        reason = QString("Server returned status %1").arg(r.status);
      } else if (r.sink_ended || !unpacked.finish() || !reader->finish()) {
        // The unpacker has to finish before the reader, because it may still hand over a held byte
        // that the reader must see before its own end.
        reason = refusal();
      } else {
        continue;
      }
      whole = false;
      if (reason.isEmpty()) reason = "The guide could not be read.";
    }
    if (whole) {
      reader.reset();
      sink.reset();
      const qint64 matched = writer.commit(QDateTime::currentSecsSinceEpoch());
      diag::say(QString("DEBUG: Guide stored for profile %1: %2 programmes, %3 channels matched")
                    .arg(profile_id_)
                    .arg(writer.programme_count())
                    .arg(matched));
      show(100);
      emit import_finished(matched);
      return;
    }
  } catch (const std::exception& e) {
    if (!running_) return;
    reason = QString::fromStdString(e.what());
  }
  // A stop that came while the last rows were handed over says nothing either.
  if (!running_) return;
  const QString message = failure_text(reason);
  diag::say(message);
  emit failed(message);
}
