/*
 * Turns a guide's time text into UTC seconds. The leading digits are cut into date and time fields
 * and checked, the civil date becomes a day count, and the offset is subtracted last.
 */
#include "guide/xmltv_time.h"

namespace guide {
namespace {

// Leaves *out alone on failure, so a caller's default stays.
bool digits(std::string_view s, std::size_t at, std::size_t count, int* out) {
  if (at + count > s.size()) return false;
  int v = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    const char c = s[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(std::int64_t y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : days[m - 1];
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
  // Counting years from March puts the leap day last: 2024-03-01 has doy 0 and doe 8766, and gives
  // day 19783.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

std::optional<std::int64_t> parse_xmltv_time(std::string_view s) {
  std::size_t n = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
  // After the year each field is two digits, so an odd count means a cut field. Fields left out
  // keep their defaults: "202403" is 1 March, 00:00.
  if (n < 4 || n > 14 || n % 2 != 0) return std::nullopt;
  int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  digits(s, 0, 4, &year);
  if (n >= 6) digits(s, 4, 2, &month);
  if (n >= 8) digits(s, 6, 2, &day);
  if (n >= 10) digits(s, 8, 2, &hour);
  if (n >= 12) digits(s, 10, 2, &minute);
  if (n >= 14) digits(s, 12, 2, &second);
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    return std::nullopt;
  }

  std::size_t i = n;
  while (i < s.size() && s[i] == ' ') ++i;
  int offset = 0;
  if (i < s.size()) {
    const char sign = s[i];
    int oh = 0, om = 0;
    if ((sign != '+' && sign != '-') || !digits(s, i + 1, 2, &oh) || !digits(s, i + 3, 2, &om) ||
        oh > 23 || om > 59) {
      return std::nullopt;
    }
    i += 5;
    while (i < s.size() && s[i] == ' ') ++i;
    if (i != s.size()) return std::nullopt;
    offset = (sign == '-' ? -1 : 1) * (oh * 3600 + om * 60);
  }
  // Local time is ahead of UTC by the offset: 12:00 with +0100 gives 11:00 UTC.
  return days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
}

}  // namespace guide
