#pragma once
// Peak resident memory of this process from construction on (Linux: the
// high-water mark is reset through /proc/self/clear_refs).
#include <fstream>
#include <string>

class PeakMemory {
 public:
  PeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
    start_ = read("VmRSS:");
  }
  // Peak in MiB; negative when it cannot be read.
  double mib() const { return read("VmHWM:"); }
  // How far the peak rose above the resident memory at construction.
  double growth_mib() const { return mib() - start_; }

  // AddressSanitizer keeps freed blocks resident for a while (its quarantine,
  // 256 MiB by default), so bounds are loosened by that much in such builds.
#if defined(__SANITIZE_ADDRESS__)
  static constexpr double SANITIZER_SLACK_MIB = 256;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  static constexpr double SANITIZER_SLACK_MIB = 256;
#else
  static constexpr double SANITIZER_SLACK_MIB = 0;
#endif
#else
  static constexpr double SANITIZER_SLACK_MIB = 0;
#endif

 private:
  static double read(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string k(key);
    while (std::getline(status, line)) {
      if (line.rfind(k, 0) == 0) return std::stod(line.substr(k.size())) / 1024.0;
    }
    return -1;
  }
  double start_ = 0;
};
