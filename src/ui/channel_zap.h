#pragma once
// Channel up and down through the list on screen: the keys that ask for it
// and the row they lead to.
#include <optional>

class QKeyEvent;

namespace channel_zap {

// +1 for the next channel (Page Down, "+"), -1 for the previous one
// (Page Up, "-"), 0 for any other key. Keys held with Ctrl or Alt are left
// to their own uses.
int step_of(const QKeyEvent& event);

// The row a zap lands on from `current` (-1: none chosen yet, which starts
// at the first row) in a list of `count` rows of which more may follow
// (`more`). The ends stop the zap: nothing before the first row, and past
// the last loaded one only when more are to come (the caller loads them).
std::optional<int> target(int current, int step, int count, bool more);

}  // namespace channel_zap
