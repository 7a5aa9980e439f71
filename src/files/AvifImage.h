#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace tessarine {

// Reads the first picture of an AVIF file with libavif (8-, 10- and 12-bit,
// with or without alpha; an animated file gives its first frame), cropped,
// turned and mirrored as the file says. A null image, with libavif's reason
// in *reason, when it cannot.
QImage readAvifImage(const QString& path, QString* reason);

// True when `head`, a file's first bytes, begins an AVIF file: an ISO media
// 'ftyp' box naming the avif or avis brand.
bool looksLikeAvif(const QByteArray& head);

}  // namespace tessarine
