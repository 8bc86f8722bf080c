/*
 * Runs a probe loop on the thread, with `running` as the stop flag and `wake_` as the way to cut
 * the pause short.
 */
#include "utils/network_monitor.h"

#include "utils/api_handler.h"

#include <chrono>

NetworkMonitor::NetworkMonitor(const QString& url, int interval_ms, QObject* parent)
    : QThread(parent), host_url(normalise_server_address(url)), interval_ms_(interval_ms) {}

NetworkMonitor::~NetworkMonitor() {
  stop();
  wait();
}

void NetworkMonitor::stop() {
  {
    // Taken although the flag is atomic: otherwise it could change between the waiter's check and
    // its sleep, and the notify would be lost for a whole interval.
    std::lock_guard<std::mutex> lock(mutex_);
    running = false;
  }
  wake_.notify_all();
}

int NetworkMonitor::probe(const QString& url, const std::atomic_bool& keep_going, bool* aborted) {
  return probe_latency_ms(url, TIMEOUT_MS, keep_going, aborted);
}

void NetworkMonitor::run() {
  while (running) {
    bool aborted = false;
    const int ping = probe(host_url, running, &aborted);
    if (aborted) break;  // stopped mid-probe: no verdict
    Q_EMIT finished(ping);
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(interval_ms_), [this] { return !running; });
  }
}
