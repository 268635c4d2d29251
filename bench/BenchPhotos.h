// Synthetic camera photos for the benchmarks: a coloured gradient with ellipses (so that the JPEG
// has real detail to code), dated by EXIF within a span of days from 2024-06-01.
#pragma once

#include "Metadata.h"
#include "Shell.h"

#include <QBuffer>
#include <QColor>
#include <QDateTime>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>

#include <algorithm>

namespace BenchPhotos {

inline QByteArray EncodeJpeg(const QImage& image, int quality)
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    return writer.write(image) ? jpeg : QByteArray();
}

inline QImage Paint(int index)
{
    QImage image(1632, 1224, QImage::Format_RGB888);
    QPainter p(&image);
    QLinearGradient gradient(0, 0, image.width(), image.height());
    gradient.setColorAt(0, QColor::fromHsv((index * 37) % 360, 160, 220));
    gradient.setColorAt(1, QColor::fromHsv((index * 37 + 120) % 360, 200, 90));
    p.fillRect(image.rect(), gradient);
    for (int k = 0; k < 40; ++k) {
        p.setBrush(QColor::fromHsv((index * 11 + k * 29) % 360, 180, 180));
        p.drawEllipse(
            QPoint((k * 397 + index * 13) % image.width(), (k * 211 + index * 7) % image.height()),
            60 + k * 3, 40 + k * 2);
    }
    return image;
}

// When photo `index` of `count` was taken: spread over `days`, a few hours apart within a day.
inline QDateTime TakenAt(int index, int count, int days)
{
    return QDateTime(QDate(2024, 6, 1), QTime(8, 0))
        .addDays(qint64(index) * days / std::max(count, 1))
        .addSecs((index % 10) * 3600 + index);
}

// Writes photo `index` of `count` as a new file, with its EXIF date and camera model, and with
// an EXIF thumbnail when asked.
inline bool Make(const QString& fileName, int index, int count, int days, bool withThumbnail)
{
    const QImage image = Paint(index);
    const QByteArray jpeg = EncodeJpeg(image, 90);
    if (jpeg.isEmpty())
        return false;
    Platform::FileMetadata meta;
    meta.SetExifString(QStringLiteral("Exif.Photo.DateTimeOriginal"),
                       TakenAt(index, count, days).toString(QStringLiteral("yyyy:MM:dd HH:mm:ss")));
    meta.SetExifString(QStringLiteral("Exif.Image.Model"), QStringLiteral("Bench Camera"));
    if (withThumbnail) {
        const QByteArray thumb
            = EncodeJpeg(image.scaled(160, 120, Qt::KeepAspectRatio, Qt::SmoothTransformation), 80);
        if (thumb.isEmpty() || !meta.SetExifThumbnail(thumb))
            return false;
    }
    QByteArray tagged;
    return Platform::WriteMetadata(jpeg, meta, true, false, tagged)
        && Platform::WriteNewFile(fileName, tagged).IsOk();
}

} // namespace BenchPhotos
