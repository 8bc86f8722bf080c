#pragma once
// The stored guide in the channel list: what is on air and what comes next
// for each listed channel, read one block of rows per store call and kept
// until the first of those programmes ends, and how a row shows it.
#include <QFont>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

#include "database/guide_store.h"

class QPainter;
class QRect;

// What a row shows of its channel's guide.
struct RowGuideText {
  QString now_title;     // the programme on air; empty in a gap
  double progress = -1;  // share of it that has passed, 0..1; -1 in a gap
  QString next;          // "HH:mm  Title" in local time; empty without one
};
RowGuideText row_guide_text(const db::guide::NowNext& guide, qint64 now_utc);

// Under the channel name in `box`: the title on air, a thin progress bar and
// the next programme.
void paint_row_guide(QPainter* painter, const QRect& box, const RowGuideText& text, bool selected,
                     const QFont& font);

class NowNextCache {
 public:
  static constexpr int BLOCK = 100;  // rows per store call, the list's batch
  // The stream ids of rows [first, first + count) of the list.
  using BlockIds = std::function<QList<qint64>(int first, int count)>;

  explicit NowNextCache(BlockIds ids) : ids_(std::move(ids)) {}

  // Forgets everything read, for another profile, list or guide.
  void reset(std::optional<qint64> profile_id);
  // Reads the block that holds `row` (one store call).
  void read_block(int row, qint64 now_utc);
  // The guide of the channel at `row`, nullptr when it has none stored. A
  // block is read again once one of its programmes has ended.
  const db::guide::NowNext* find(int row, qint64 stream_id, qint64 now_utc);
  // Store calls made so far, for tests and benchmarks.
  int reads() const { return reads_; }

 private:
  struct Block {
    QHash<qint64, db::guide::NowNext> channels;
    qint64 read_at = 0;
    qint64 valid_until = 0;  // first moment a programme of the block ends or begins
  };

  BlockIds ids_;
  std::optional<qint64> profile_id_;
  QHash<int, Block> blocks_;
  int reads_ = 0;
};
