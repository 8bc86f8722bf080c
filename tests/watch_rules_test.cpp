// The watching rules as tables: watched, resume offer, the position text,
// the save throttle and the next episode.
#include "utils/watch_rules.h"

#include <gtest/gtest.h>

#include <vector>

using watch::PlayState;
using watch::Save;

// Positions and durations are in milliseconds. Both tables sit on the edges of the rules, so
// moving a limit by one unit, or turning an inclusive comparison into an exclusive one, fails a
// row.
TEST(WatchRules, WatchedAndResumeOffer) {
  struct Case {
    qint64 position, duration;
    bool ended, watched;
  };
  // Watched starts at exactly 90 %: 900 of 1000 counts, 899 does not. An ended playback counts
  // whatever the numbers say, even 10 of 1000, while an unknown length (0) without an end never
  // does. In the last row the position is exactly 90 % of a length close to the qint64 limit, so
  // multiplying either value by 10 or 100 before comparing would overflow.
  const Case cases[] = {
      {899, 1000, false, false},  {900, 1000, false, true},  {1000, 1000, false, true},
      {1500, 1000, false, true},  {0, 0, false, false},      {5000, 0, false, false},  // length unknown
      {0, 0, true, true},         {10, 1000, true, true},    {-1, 1000, false, false},
      {8'100'000'000'000'000'000, 9'000'000'000'000'000'000, false, true},  // no overflow
  };
  for (const Case& c : cases) {
    EXPECT_EQ(watch::is_watched(c.position, c.duration, c.ended), c.watched) << c.position << "/" << c.duration;
  }

  struct Offer {
    db::WatchState state;
    bool offered;
  };
  // A short clip has a lower limit than kResumeMinimumMs, a tenth of its length: for 12000 ms that
  // is 1200, offered at 1200 and refused at 1199. With a length of 5 ms an integer tenth is 0, yet
  // position 0 must still not be offered. A true third field refuses the offer even halfway
  // through.
  const Offer offers[] = {
      {{db::kResumeMinimumMs, 100000, false}, true},
      {{db::kResumeMinimumMs - 1, 100000, false}, false},
      {{db::kResumeMinimumMs - 1, 0, false}, false},
      // A 12-second clip left halfway; barely begun below a tenth.
      {{6000, 12000, false}, true},
      {{1200, 12000, false}, true},
      {{1199, 12000, false}, false},
      {{0, 5, false}, false},
      {{50000, 100000, true}, false},
      {{3600000, 0, false}, true},
  };
  for (const Offer& o : offers) EXPECT_EQ(watch::offers_resume(o.state), o.offered) << o.state.position_ms;
  // Without a saved state there is nothing to resume.
  EXPECT_FALSE(watch::offers_resume(std::optional<db::WatchState>()));
}

TEST(WatchRules, PositionTextMatchesThePlayerClock) {
  // Milliseconds are cut off, not rounded, so 3599999 stays at 59:59. Hours appear from 3600000 on
  // and may grow past two digits, and a negative position reads as zero.
  const std::pair<qint64, const char*> cases[] = {
      {0, "00:00"},          {999, "00:00"},         {65000, "01:05"},     {3599999, "59:59"},
      {3600000, "01:00:00"}, {3725000, "01:02:05"},  {360000000, "100:00:00"}, {-1, "00:00"},
  };
  for (const auto& [ms, text] : cases) EXPECT_EQ(watch::format_position(ms), text) << ms;
}

TEST(WatchRules, SaveThrottle) {
  struct Step {
    qint64 now, position, duration;
    PlayState state;
    // Empty means that this sample must not ask for a save.
    std::optional<Save> save;
  };
  // 100 minutes, which puts the 90 % mark at 5400000 ms.
  const qint64 D = 6000000;
  struct Scenario {
    const char* name;
    std::vector<Step> steps;
  };
  // The interval runs from the first sample with a known position, or from the last save. In the
  // first scenario that is 1000, so 10999 is one millisecond early, 11000 saves, and the next save
  // is due at 21000. In the last one the clock drops from 50000 to 1000 and counting starts again
  // there; a plain difference to the old time would stay negative and block saves until 60000.
  const Scenario scenarios[] = {
      {"every 10 s while playing, counted from the first known position",
       {{0, 0, 0, PlayState::Playing, {}},  // opening: nothing known
        {1000, 31000, D, PlayState::Playing, {}},
        {10999, 40999, D, PlayState::Playing, {}},
        {11000, 41000, D, PlayState::Playing, Save{41000, D, false}},
        {15000, 45000, D, PlayState::Playing, {}},
        {21000, 51000, D, PlayState::Playing, Save{51000, D, false}}}},
      {"pause saves at once, once; playing again counts from the pause",
       {{0, 5000, D, PlayState::Playing, {}},
        {3000, 8000, D, PlayState::Paused, Save{8000, D, false}},
        {4000, 8000, D, PlayState::Paused, {}},
        {9000, 8000, D, PlayState::Playing, {}},
        {13000, 12000, D, PlayState::Playing, Save{12000, D, false}}}},
      {"a stop while the stream opens keeps what was saved before",
       {{0, 0, 0, PlayState::Playing, {}}, {500, -1, 0, PlayState::Stopped, {}}}},
      {"a stop after playing saves the last known position when the player no longer tells",
       {{0, 70000, D, PlayState::Playing, {}}, {2000, 0, 0, PlayState::Stopped, Save{70000, D, false}}}},
      {"past 90 % the save marks it watched",
       {{0, 5390000, D, PlayState::Playing, {}},
        {10000, 5400000, D, PlayState::Playing, Save{5400000, D, true}}}},
      {"the end marks it watched at its full length, once",
       {{0, 100000, D, PlayState::Playing, {}},
        {1000, 0, 0, PlayState::Ended, Save{D, D, true}},
        {2000, 0, 0, PlayState::Ended, {}},
        {3000, 0, 0, PlayState::Stopped, {}}}},
      {"an end before anything was known saves nothing", {{0, 0, 0, PlayState::Ended, {}}}},
      {"a length that becomes unknown keeps the known one",
       {{0, 20000, D, PlayState::Playing, {}}, {1000, 21000, 0, PlayState::Paused, Save{21000, D, false}}}},
      {"a clock set back does not hold saves off",
       {{50000, 10000, D, PlayState::Playing, {}},
        {1000, 11000, D, PlayState::Playing, {}},
        {11000, 21000, D, PlayState::Playing, Save{21000, D, false}}}},
  };
  for (const Scenario& s : scenarios) {
    // The throttle remembers earlier samples, so each scenario needs a fresh one and its steps
    // must run in order.
    watch::SaveThrottle throttle;
    for (std::size_t i = 0; i < s.steps.size(); ++i) {
      const Step& st = s.steps[i];
      EXPECT_EQ(throttle.sample(st.now, st.position, st.duration, st.state), st.save) << s.name << ", step " << i;
    }
  }
}

// The order must come from the season and episode values, not from the order of the list or from
// comparing text, which would put season "10" before "2".
TEST(WatchRules, NextEpisodeAcrossSeasons) {
  // As listed: seasons out of order, "01" for season 1, specials in between,
  // episode numbers out of order and one without a number.
  const std::vector<watch::EpisodeRef> list = {
      {"10", "1", 1001, "Ten one"}, {"2", "2", 202, "Two two"}, {"Specials", "1", 9001, "Making of"},
      {"2", "1", 201, ""},          {"01", "2", 102, "One two"}, {"0", "1", 1, "Pilot"},
      {"01", "1", 101, "One one"},  {"2", "x", 299, "Extra"},    {"Specials", "2", 9002, "Bloopers"},
  };
  struct Case {
    qint64 current;
    std::optional<qint64> next;
  };
  // Season "01" leads into "2", and "2" into "10". The episode numbered "x" comes after the
  // numbered ones of its season, hence 202, 299, 1001. An id that is not in the list, 4242, has no
  // successor.
  const Case cases[] = {
      {101, 102},  {102, 201}, {201, 202},  {202, 299},          {299, 1001},
      {1001, {}},  // the last regular episode does not lead into the specials
      {1, 9001},   // season 0 first among them, then named ones
      {9001, 9002}, {9002, {}}, {4242, {}},
  };
  for (const Case& c : cases) {
    const std::optional<watch::EpisodeRef> next = watch::next_episode(list, c.current);
    // Asserting that both sides agree makes it valid to dereference c.next below.
    ASSERT_EQ(next.has_value(), c.next.has_value()) << c.current;
    if (next) {
      EXPECT_EQ(next->id, *c.next) << c.current;
    }
  }
  EXPECT_FALSE(watch::next_episode({}, 1));

  // The indexes follow the listed order, not the playing order. Season "01" is shown as S1, an
  // empty title falls back to the episode number, and a named season is written without the S.
  EXPECT_EQ(watch::next_up_text(list[1]), "Next: S2 E2 Two two");
  EXPECT_EQ(watch::next_up_text(list[3]), "Next: S2 E1 Episode 1");
  EXPECT_EQ(watch::next_up_text(list[4]), "Next: S1 E2 One two");
  EXPECT_EQ(watch::next_up_text(list[2]), "Next: Specials E1 Making of");
}
