/*
 * Maps a key press to a step of one row, then applies that step to a list position without
 * wrapping round.
 */
#include "ui/channel_zap.h"

#include <QKeyEvent>

namespace channel_zap {

int step_of(const QKeyEvent& event) {
  // Shift is let through, so a plus typed with it still steps.
  if (event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return 0;
  switch (event.key()) {
    case Qt::Key_PageDown:
    case Qt::Key_Plus:
      return 1;
    case Qt::Key_PageUp:
    case Qt::Key_Minus:
      return -1;
    default:
      return 0;
  }
}

std::optional<int> target(int current, int step, int count, bool more) {
  if (step == 0 || (count <= 0 && !more)) return std::nullopt;
  if (current < 0 || current >= count) return 0;
  const int next = current + (step > 0 ? 1 : -1);
  if (next < 0) return std::nullopt;
  // With `more` set the result may equal `count`: 29 of 30 steps to 30, one past the counted rows.
  if (next >= count && !more) return std::nullopt;
  return next;
}

}  // namespace channel_zap
