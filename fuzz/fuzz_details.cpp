// Movie and series details as the client hands them on and the details page
// reads them: the fields it shows, each with its fallbacks, cut for the screen.
#include "fuzz_support.h"
#include "utils/api_handler.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quiet_stdout();
  const auto reply = XtreamClient::parse_reply(fuzz::bytes(data, size));
  if (!reply || !reply->is_object()) return 0;
  static const nlohmann::ordered_json none;
  const auto part = [&](const char* key) -> const nlohmann::ordered_json& {
    const auto it = reply->find(key);
    return it != reply->end() ? *it : none;
  };
  const nlohmann::ordered_json& info = part("info");
  const nlohmann::ordered_json& movie = part("movie_data");
  screen_text::line(fuzz::first_text(info, {"name", "o_name", "title"}) + fuzz::first_text(movie, {"name"}));
  screen_text::block(fuzz::first_text(info, {"plot", "description", "overview"}));
  for (const char* key : {"genre", "cast", "actors", "director", "releasedate", "release_date",
                          "releaseDate", "rating", "duration", "episode_run_time", "youtube_trailer"}) {
    screen_text::line(fuzz::first_text(info, {key}));
  }
  fuzz::first_text(info, {"backdrop_path", "movie_image", "cover_big", "cover"});
  fuzz::first_text(movie, {"stream_id", "container_extension"});
  (void)to_variant(reply);
  return 0;
}
