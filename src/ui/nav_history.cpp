/*
 * Keeps a bounded stack of the places left: a move pushes its origin, and going back pops entries
 * until one differs from the place shown.
 */
#include "ui/nav_history.h"

void NavHistory::moved(NavPlace from, NavPlace to) {
  if (from == to) return;
  if (not_returnable_view_ && from.view == *not_returnable_view_) return;
  if (!places_.empty() && places_.back() == from) return;
  places_.push_back(from);
  if (places_.size() > MAX_PLACES) places_.erase(places_.begin());
}

std::optional<NavPlace> NavHistory::back(NavPlace current) {
  while (!places_.empty()) {
    const NavPlace place = places_.back();
    places_.pop_back();
    if (place != current) return place;
  }
  return std::nullopt;
}
