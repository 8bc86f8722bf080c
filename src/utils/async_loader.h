#pragma once
// Runs one blocking call on its own thread and reports back through queued
// signals, so pages can ask the provider without freezing the window.
//
//   auto* t = new APILoaderThread(
//       [client] { return to_variant(client->get_movie_info(id)); }, record);
//   connect(t, &APILoaderThread::result_ready, this, &Page::on_details);
//   connect(t, &QThread::finished, t, &QObject::deleteLater);
//   t->start();
//
// The callable takes no arguments: bind what it needs in the capture. Its
// QVariant result usually holds an ordered_json (to_variant from
// api_handler.h); an invalid QVariant means "nothing". `context` is never
// given to the callable; it comes back unchanged with the result. Exactly one
// of result_ready / error_occurred is emitted per run (error_occurred with the
// exception's message when the callable throws), then QThread::finished.

#include <QThread>
#include <QVariant>

#include <functional>

#include "utils/api_handler.h"

class APILoaderThread : public QThread {
  Q_OBJECT
 public:
  using TargetFunc = std::function<QVariant()>;

  explicit APILoaderThread(TargetFunc target_func, QVariant context = {},
                           QObject* parent = nullptr);

  const QVariant& context() const { return context_; }

 signals:
  void result_ready(QVariant result, QVariant context);
  void error_occurred(QString message);

 protected:
  void run() override;

 private:
  TargetFunc target_func_;
  QVariant context_;
};
