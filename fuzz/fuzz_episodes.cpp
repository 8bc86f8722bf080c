// A series' seasons and episodes as the client hands them on: "episodes" by
// season (an object of lists), as a list of lists, or as one flat list.
#include "fuzz_support.h"
#include "utils/api_handler.h"

namespace {

// The texts are built and dropped; what counts is that any field type gets through the conversion
// and the cutting. Entries that aren't objects are skipped.
void read_episode(const nlohmann::ordered_json& ep) {
  if (!ep.is_object()) return;
  screen_text::line(fuzz::first_text(ep, {"title", "name"}));
  fuzz::first_text(ep, {"id", "episode_num", "season", "container_extension"});
  const auto info = ep.find("info");
  if (info != ep.end() && info->is_object()) {
    screen_text::block(fuzz::first_text(*info, {"plot", "description"}));
    fuzz::first_text(*info, {"duration", "duration_secs", "movie_image", "rating"});
  }
}

// Anything but a list is taken as a single episode, which lets the flat form share this path.
void read_season(const nlohmann::ordered_json& list) {
  if (list.is_array()) {
    for (const auto& ep : list) read_episode(ep);
  } else {
    read_episode(list);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quiet_stdout();
  const auto reply = XtreamClient::parse_reply(fuzz::bytes(data, size));
  if (!reply || !reply->is_object()) return 0;
  const auto episodes = reply->find("episodes");
  if (episodes != reply->end()) {
    if (episodes->is_object()) {
      for (auto it = episodes->begin(); it != episodes->end(); ++it) {
        screen_text::line(QString::fromStdString(it.key()));
        read_season(it.value());
      }
    } else if (episodes->is_array()) {
      // In [[{A}, {B}], {C}] the inner list yields A and B, and C goes straight through as an
      // episode.
      for (const auto& season : *episodes) read_season(season);
    }
  }
  const auto seasons = reply->find("seasons");
  if (seasons != reply->end() && seasons->is_array()) {
    // Elements need no type check here, as first_text returns an empty text for anything but an
    // object.
    for (const auto& s : *seasons) fuzz::first_text(s, {"name", "season_number", "cover"});
  }
  return 0;
}
