#pragma once
// Guide times: "YYYYMMDDhhmmss" or any initial part of it (YYYY, YYYYMM, ...
// down to the minute), then optionally blanks and a "+hhmm"/"-hhmm" offset.
// Without an offset the time is UTC, as the format has it.

#include <cstdint>
#include <optional>
#include <string_view>

namespace guide {

// Seconds since 1970-01-01 00:00 UTC, or nothing for a text that is not such a time.
std::optional<std::int64_t> parse_xmltv_time(std::string_view text);

}  // namespace guide
