#pragma once
// The demo provider's programme guide (xmltv.php), made piece by piece so a
// guide of any size streams without being held whole. Deterministic for a
// channel list and a first day.
//
// Per live channel i (0-based; its epg_channel_id is "ch{i+1}.demo"):
//   i % 10 == 9   no guide at all
//   i % 10 == 4   guide id in capitals ("CH5.DEMO": matches ignoring case)
//   i % 10 == 7   guide id "name-only-{i+1}", found by its display name
//   i % 10 == 3   programmes without stop (the next start ends each one)
//   times in the offset "+0000", "+0100", "-0500", "+0530" or none (UTC,
//   short form YYYYMMDDhhmm) by i % 5; now and then a 10-minute gap or a
//   programme running 5 minutes into the next one.
#include <cstdint>
#include <string>
#include <vector>

struct GuideSize {
  int channels = -1;  // guide channels; -1: one per live channel
  int days = 7;       // from yesterday 00:00 UTC
  int per_day = 30;   // about this many programmes a channel a day
};

class XmltvFeed {
 public:
  // live_names: the catalogue's live channel names, in stream id order;
  // art_base: where channel icons live ("http://127.0.0.1:PORT/art/").
  XmltvFeed(std::vector<std::string> live_names, GuideSize size, std::int64_t first_day_utc,
            std::string art_base);

  // Appends about `bytes` more of the guide to out; false once all of it was appended.
  bool next(std::string& out, std::size_t bytes);

  // The guide id of live channel i, or empty when it has no guide.
  static std::string guide_id(int i);

 private:
  void channel_element(int i, std::string& out) const;
  void programme_element(int i, std::int64_t start, std::int64_t stop, std::uint32_t h,
                         std::string& out) const;

  std::vector<std::string> names_;
  GuideSize size_;
  std::int64_t first_day_;
  std::string art_base_;
  int channels_;
  enum class Phase { head, channels, programmes, done } phase_ = Phase::head;
  int channel_ = 0;
  std::int64_t at_ = 0;  // next programme start on channel_
  std::uint32_t count_ = 0;
};
