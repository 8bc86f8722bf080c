#pragma once
// Replies a hostile provider may send: JSON nested without end and bodies
// the local provider generates piece by piece instead of holding them.
#include <cstdint>
#include <string>
#include <utility>

#include "local_provider.h"

// `levels` objects {"a": ...} around `inner`.
inline std::string nested(int levels, const std::string& inner) {
  std::string out;
  out.reserve(static_cast<std::size_t>(levels) * 6 + inner.size());
  for (int i = 0; i < levels; ++i) out += R"({"a":)";
  out += inner;
  out.append(static_cast<std::size_t>(levels), '}');
  return out;
}

// head, then unit `repeat` times (ProviderReply::ENDLESS: without end), then tail.
inline ProviderReply generated(std::string head, std::string unit, std::uint64_t repeat, std::string tail,
                               bool gzip = false) {
  ProviderReply r;
  r.generated.head = std::move(head);
  r.generated.unit = std::move(unit);
  r.generated.repeat = repeat;
  r.generated.tail = std::move(tail);
  r.gzip = gzip;
  return r;
}
