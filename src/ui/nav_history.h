#pragma once
// Where "back" leads: the places the user left, newest last. A place is a
// page of the window and the view inside it (grid, details, episodes); the
// player is never a place to return to, since leaving it ends playback.

#include <optional>
#include <vector>

struct NavPlace {
  int page = 0;
  int view = 0;
  bool operator==(const NavPlace&) const = default;
};

class NavHistory {
 public:
  static constexpr std::size_t MAX_PLACES = 64;

  // The user went from `from` to `to`: `from` becomes the way back.
  void moved(NavPlace from, NavPlace to);
  // Where back leads from `current`, taken off the history; none when the
  // history holds nowhere else to go.
  std::optional<NavPlace> back(NavPlace current);
  // Places that cannot be returned to (a view that plays) are skipped.
  void set_not_returnable(int view) { not_returnable_view_ = view; }
  void clear() { places_.clear(); }
  bool empty() const { return places_.empty(); }

 private:
  std::vector<NavPlace> places_;
  std::optional<int> not_returnable_view_;
};
