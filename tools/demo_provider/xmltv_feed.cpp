/*
 * Generates an XMLTV document through a small state machine that survives between calls to next().
 * Control goes from the head to one pass over the channels, then a second pass that walks each
 * channel's days from first_day_, and last the closing tag. The position lives in phase_,
 * channel_, at_ and count_, so a caller can stop after any piece and go on later. Each programme's
 * length, title and extras come from one hash of channel and programme number, with no random
 * state, which is what makes repeated runs identical.
 */
#include "xmltv_feed.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <utility>

namespace {

// programme_element picks by fixed modulus: 16 here and in kThings, 10 in kGenres. Change a
// table's length and its modulus together.
const char* const kWords[] = {"Silent", "Golden", "Morning", "Hidden", "Evening", "Crimson", "Frozen",
                              "Wild", "Electric", "Lost", "Midnight", "Iron", "Secret", "Burning",
                              "Café", "Velvet"};
const char* const kThings[] = {"River", "News", "Garden", "Kitchen", "Harbour", "Kingdom", "Match",
                               "Storm", "Voyage", "Orchard", "Weather", "Lantern", "Machine",
                               "Island", "Quiz", "Echo"};
const char* const kGenres[] = {"News", "Sports", "Movie", "Kids", "Music", "Nature", "Documentary",
                               "Drama", "Comedy", "Travel"};
// Minutes; they average about 47, some 30 programmes a day.
const int kMinutes[] = {30, 30, 45, 60, 60, 15, 90, 45};
// Minutes east of UTC for offset classes 0 to 3; class 4 is the short form and must not index this
// table.
const int kOffsets[] = {0, 60, -300, 330};

std::uint32_t mix(std::uint32_t a, std::uint32_t b) {
  std::uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u + (a << 6) + (a >> 2));
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  return h;
}

// Shifts the instant by the offset, then lets gmtime_r split it, so the host's own time zone plays
// no part. For t = 0 and class 2 (-300) this gives "19691231190000 -0500", still the same instant.
void append_time(std::string& out, std::int64_t t, int offset_class) {
  const bool utc_short = offset_class == 4;
  const int minutes = utc_short ? 0 : kOffsets[offset_class];
  const std::time_t local = static_cast<std::time_t>(t + minutes * 60);
  std::tm tm{};
  gmtime_r(&local, &tm);
  char buf[64];
  if (utc_short) {
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min);
  } else {
    // The sign is printed separately, so the division works on the absolute value: 330 gives 05
    // and 30.
    const int a = minutes < 0 ? -minutes : minutes;
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d %c%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, minutes < 0 ? '-' : '+', a / 60, a % 60);
  }
  out += buf;
}

// Apostrophes pass unchanged because attributes here are double-quoted; UTF-8 bytes above ASCII
// pass through as well.
void append_escaped(std::string& out, const std::string& s) {
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
}

}  // namespace

XmltvFeed::XmltvFeed(std::vector<std::string> live_names, GuideSize size, std::int64_t first_day_utc,
                     std::string art_base)
    : names_(std::move(live_names)), size_(size), first_day_(first_day_utc), art_base_(std::move(art_base)) {
  channels_ = size_.channels < 0 ? static_cast<int>(names_.size()) : size_.channels;
  if (size_.days < 0) size_.days = 0;
  // Keeps the division in next() away from zero.
  if (size_.per_day < 1) size_.per_day = 1;
}

std::string XmltvFeed::guide_id(int i) {
  const std::string n = std::to_string(i + 1);
  switch (i % 10) {
    case 9: return std::string();
    case 4: return "CH" + n + ".DEMO";
    case 7: return "name-only-" + n;
    default: return "ch" + n + ".demo";
  }
}

void XmltvFeed::channel_element(int i, std::string& out) const {
  // The guide may have more channels than there are live names; the surplus gets made-up names.
  const std::string name = i < static_cast<int>(names_.size()) ? names_[static_cast<std::size_t>(i)]
                                                              : "Guide Channel " + std::to_string(i + 1);
  out += "  <channel id=\"";
  append_escaped(out, guide_id(i));
  out += "\">\n    <display-name lang=\"en\">";
  append_escaped(out, name);
  out += "</display-name>\n    <icon src=\"" + art_base_ + std::to_string(i % 97) + ".png\"/>\n  </channel>\n";
}

// Takes separate bit ranges of h for the separate choices. With h = 0x1234 the low digit 4 gives
// "Evening", the next digit 3 "Kitchen", and 0x12 = 18 divides by 9, so the title reads "Evening
// &amp; Kitchen".
void XmltvFeed::programme_element(int i, std::int64_t start, std::int64_t stop, std::uint32_t h,
                                  std::string& out) const {
  const int offset_class = i % 5;
  out += "  <programme start=\"";
  append_time(out, start, offset_class);
  if (i % 10 != 3) {
    out += "\" stop=\"";
    append_time(out, stop, offset_class);
  }
  out += "\" channel=\"";
  append_escaped(out, guide_id(i));
  out += "\">\n    <title lang=\"en\">";
  const char* word = kWords[h % 16];
  const char* thing = kThings[(h >> 4) % 16];
  out += word;
  // Already escaped, since the title parts are appended without append_escaped.
  out += (h >> 8) % 9 == 0 ? " &amp; " : " ";
  out += thing;
  out += "</title>\n";
  if ((h >> 12) % 3 == 0) {
    out += "    <sub-title lang=\"en\">Part " + std::to_string(1 + (h >> 14) % 6) + "</sub-title>\n";
  }
  out += "    <desc lang=\"en\">The ";
  out += word;
  out += " ";
  out += thing;
  out += " returns: a demo programme on channel " + std::to_string(i + 1) +
         " with a description long enough to wrap over two or three lines in the info panel.</desc>\n"
         "    <category lang=\"en\">";
  out += kGenres[(h >> 18) % 10];
  out += "</category>\n";
  if ((h >> 22) % 2 == 0) {
    // xmltv_ns counts from zero, so "0.4." means season 1, episode 5.
    const unsigned season = (h >> 23) % 5, episode = (h >> 26) % 20;
    out += "    <episode-num system=\"xmltv_ns\">" + std::to_string(season) + "." + std::to_string(episode) +
           ".</episode-num>\n";
  }
  out += "  </programme>\n";
}

// The size is checked only between pieces, so out can pass the goal by part of an element. The
// call that returns false may also have appended the last text, so out must be used before
// stopping. With bytes at 0 nothing is appended and the state doesn't move.
bool XmltvFeed::next(std::string& out, std::size_t bytes) {
  const std::size_t goal = out.size() + bytes;
  const std::int64_t end = first_day_ + std::int64_t(size_.days) * 86400;
  // Scales programme lengths so a day holds about per_day of them.
  const double scale = 30.0 / size_.per_day;
  while (out.size() < goal) {
    switch (phase_) {
      case Phase::head:
        out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE tv SYSTEM \"xmltv.dtd\">\n"
               "<tv generator-info-name=\"tavik-demo-provider\">\n";
        phase_ = Phase::channels;
        break;
      case Phase::channels:
        if (channel_ >= channels_) {
          phase_ = Phase::programmes;
          // Rewinds for the second pass, as the programmes follow after all channel elements.
          channel_ = 0;
          at_ = first_day_;
          count_ = 0;
          break;
        }
        if (!guide_id(channel_).empty()) channel_element(channel_, out);
        ++channel_;
        break;
      case Phase::programmes: {
        if (channel_ >= channels_) {
          out += "</tv>\n";
          phase_ = Phase::done;
          break;
        }
        // Only the start is held against end, so a channel's last programme may run past it. With
        // zero days every channel is skipped here.
        if (guide_id(channel_).empty() || at_ >= end) {
          ++channel_;
          at_ = first_day_;
          count_ = 0;
          break;
        }
        const std::uint32_t h = mix(static_cast<std::uint32_t>(channel_), count_++);
        const std::int64_t length = static_cast<std::int64_t>(kMinutes[h % 8] * 60 * scale);
        // The minimum of a minute keeps at_ moving when per_day is large: at 1000 a day, 15
        // minutes scales to 27 seconds and becomes 60.
        std::int64_t stop = at_ + std::max<std::int64_t>(60, length);
        std::int64_t next_start = stop;
        // When h divides by both 11 and 13, the longer stop eats half the gap and 5 minutes stay
        // empty.
        if (h % 11 == 0) next_start += 600;  // a gap
        if (h % 13 == 0) stop += 300;        // runs into the next one
        programme_element(channel_, at_, stop, h, out);
        at_ = next_start;
        break;
      }
      case Phase::done:
        return false;
    }
  }
  return phase_ != Phase::done;
}
