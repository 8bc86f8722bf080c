#pragma once
// Posters scaled to the size they are shown at, on any thread.

#include <QImage>
#include <QSize>
#include <QString>

// Decodes an image file at the size it is shown: covering `box` and cut to it
// (crop), or fitting inside it. JPEGs decode scaled (DCT), so a poster never
// exists at full size. A null image when the file does not decode. Any thread.
QImage read_image_scaled(const QString& path, const QSize& box, bool crop);
// The same for an image already decoded.
QImage scale_image(const QImage& image, const QSize& box, bool crop);
