#pragma once
// Shared bits of the fuzz targets: quiet standard output, and the way pages
// turn reply fields into the texts they show.
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>

#include "utils/screen_text.h"

namespace fuzz {

// Collects what the code prints; cleared for every input.
inline std::ostringstream& quiet_stdout() {
  static std::ostringstream sink;
  static const bool redirected = [] {
    std::cout.rdbuf(sink.rdbuf());
    return true;
  }();
  (void)redirected;
  sink.str(std::string());
  return sink;
}

inline std::string bytes(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// A field as display text: texts as they are, null empty, lists joined,
// everything else in its JSON form.
inline QString display_text(const nlohmann::ordered_json& v) {
  if (v.is_null()) return QString();
  if (v.is_string()) return QString::fromStdString(v.get<std::string>());
  if (v.is_array()) {
    QStringList parts;
    for (const auto& el : v) parts << display_text(el);
    return parts.join(QStringLiteral(", "));
  }
  return QString::fromStdString(v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

// The first of the keys present with a non-empty text, as pages fall back
// from one field to the next.
inline QString first_text(const nlohmann::ordered_json& obj, std::initializer_list<const char*> keys) {
  if (!obj.is_object()) return QString();
  for (const char* key : keys) {
    const auto it = obj.find(key);
    if (it == obj.end()) continue;
    const QString text = display_text(*it);
    if (!text.isEmpty()) return text;
  }
  return QString();
}

}  // namespace fuzz
