/*
 * Runs the callable and turns its return or exception into a single signal, so nothing it throws
 * leaves run().
 */
#include "utils/async_loader.h"

#include <exception>
#include <utility>

APILoaderThread::APILoaderThread(TargetFunc target_func, QVariant context, QObject* parent)
    : QThread(parent), target_func_(std::move(target_func)), context_(std::move(context)) {
  register_json_metatype();
}

void APILoaderThread::run() {
  QVariant result;
  try {
    if (!target_func_) throw std::runtime_error("no callable to run");
    result = target_func_();
  } catch (const std::exception& e) {
    emit error_occurred(QString::fromUtf8(e.what()));
    return;
  } catch (...) {
    emit error_occurred(QStringLiteral("unknown error"));
    return;
  }
  // Outside the try, so a directly connected receiver's exception is not reported as the
  // callable's.
  emit result_ready(result, context_);
}
