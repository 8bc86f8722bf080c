#include "ui/image_scale.h"

#include <QImageReader>

namespace {

// Each 2x2 block of pixels averaged into one. A smooth scale of a large
// picture is split over the global pool, the pool whose threads the window's
// paints wait for; halving here first leaves Qt a picture small enough to
// scale on the calling thread.
QImage halved(const QImage& image) {
  QImage src = image;
  if (src.format() != QImage::Format_RGB32 && src.format() != QImage::Format_ARGB32_Premultiplied) {
    src = src.convertToFormat(src.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
  }
  QImage out(src.width() / 2, src.height() / 2, src.format());
  if (out.isNull()) return image;
  for (int y = 0; y < out.height(); ++y) {
    const auto* a = reinterpret_cast<const quint32*>(src.constScanLine(2 * y));
    const auto* b = reinterpret_cast<const quint32*>(src.constScanLine(2 * y + 1));
    auto* o = reinterpret_cast<quint32*>(out.scanLine(y));
    for (int x = 0; x < out.width(); ++x) {
      const quint32 p[4] = {a[2 * x], a[2 * x + 1], b[2 * x], b[2 * x + 1]};
      quint32 v = 0;
      for (int shift = 0; shift < 32; shift += 8) {
        quint32 sum = 2;  // rounds to nearest
        for (quint32 q : p) sum += (q >> shift) & 0xff;
        v |= (sum / 4) << shift;
      }
      o[x] = v;
    }
  }
  return out;
}

}  // namespace

QImage scale_image(const QImage& image, const QSize& box, bool crop) {
  if (image.isNull()) return image;
  QImage source = image;
  while (source.width() >= 2 * box.width() && source.height() >= 2 * box.height()) source = halved(source);
  const QImage scaled = source.scaled(box, crop ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio,
                                     Qt::SmoothTransformation);
  if (!crop) return scaled;
  return scaled.copy((scaled.width() - box.width()) / 2, (scaled.height() - box.height()) / 2,
                     box.width(), box.height());
}

QImage read_image_scaled(const QString& path, const QSize& box, bool crop) {
  QImageReader reader(path);  // by content: cache files are named .jpg whatever they hold
  reader.setDecideFormatFromContent(true);
  const QSize full = reader.size();
  if (full.isValid() && full.width() > box.width() && full.height() > box.height()) {
    reader.setScaledSize(full.scaled(box, crop ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio));
  }
  return scale_image(reader.read(), box, crop);
}
