#pragma once

// A camera for tests: libgphoto2's directory-backed camera ("Directory Browse" on a
// "disk:<folder>" port) over a temporary folder of small test files, registered through the
// device layer's test hook in the role a test asks for.
//
// The folder, in the order the device lists it (folders first, then files, by name):
//   /DCIM                    a folder
//   /DCIM/IMG_0003.JPG       a picture
//   /DCIM/Deeper             a folder
//   /DCIM/Deeper/IMG_0004.JPG
//   /IMG_0001.JPG            picture 1
//   /IMG_0002.JPG            picture 2
//   /MVI_0005.AVI            a short movie (3 frames)
//   /SOUND.WAV               a sound (neither picture nor movie)
//   /NOTES.TXT               a text file: on disk, but the directory camera lists only files of a
//                            media type, so the device never shows it
// Every picture is a 64 x 48 JPEG of its own colour with an EXIF thumbnail (the camera's preview
// of a JPEG is its EXIF thumbnail) and DateTimeOriginal Taken(); every file's modification time
// is Taken() too.

#include "MediaFixtures.h"
#include "TestSupport.h"

#include "Devices.h"
#include "Metadata.h"

#include <QBuffer>
#include <QColor>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <memory>

namespace TestSupport {

// JPEG bytes of a `size` picture of `color`, or empty on failure.
inline QByteArray PlainJpegBytes(QColor color, QSize size, int quality = 90)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPEG", quality))
        return {};
    return bytes;
}

// A JPEG of `size` in `color` carrying a 16 x 12 EXIF thumbnail of the same colour and
// DateTimeOriginal `taken` (local time); empty on failure.
inline QByteArray DevicePictureBytes(QColor color, const QDateTime& taken,
                                     QSize size = QSize(64, 48))
{
    const QByteArray plain = PlainJpegBytes(color, size);
    const QByteArray thumb = PlainJpegBytes(color, QSize(16, 12), 75);
    if (plain.isEmpty() || thumb.isEmpty())
        return {};
    Platform::FileMetadata record;
    const QString date = taken.toString(QStringLiteral("yyyy:MM:dd HH:mm:ss"));
    if (!record.SetExifString(QStringLiteral("Exif.Photo.DateTimeOriginal"), date)
        || !record.SetExifString(QStringLiteral("Exif.Image.DateTime"), date)
        || !record.SetExifThumbnail(thumb))
        return {};
    QByteArray out;
    if (!Platform::WriteMetadata(plain, record, true, false, out))
        return {};
    return out;
}

// Sets a file's modification (and access) time; false on failure.
inline bool SetFileModified(const QString& path, const QDateTime& when)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    return file.setFileTime(when, QFileDevice::FileModificationTime)
        && file.setFileTime(when, QFileDevice::FileAccessTime);
}

// A mono 8-bit PCM WAV of `samples` samples at 8 kHz (a quiet saw tooth).
inline QByteArray WavBytes(int samples = 800)
{
    auto le32 = [](QByteArray& b, quint32 v) {
        for (int i = 0; i < 4; ++i)
            b.append(char((v >> (8 * i)) & 0xFF));
    };
    auto le16 = [](QByteArray& b, quint16 v) {
        b.append(char(v & 0xFF));
        b.append(char(v >> 8));
    };
    QByteArray b("RIFF");
    le32(b, quint32(36 + samples));
    b.append("WAVEfmt ");
    le32(b, 16);
    le16(b, 1); // PCM
    le16(b, 1); // mono
    le32(b, 8000);
    le32(b, 8000); // bytes per second
    le16(b, 1); // block align
    le16(b, 8); // bits per sample
    b.append("data");
    le32(b, quint32(samples));
    for (int i = 0; i < samples; ++i)
        b.append(char(128 + (i % 32) - 16));
    return b;
}

class DeviceFixture
{
public:
    // Object ids of the fixture's files and folders.
    static QString FolderId() { return QStringLiteral("/DCIM"); }
    static QString SubPictureId() { return QStringLiteral("/DCIM/IMG_0003.JPG"); }
    static QString DeeperFolderId() { return QStringLiteral("/DCIM/Deeper"); }
    static QString DeeperPictureId() { return QStringLiteral("/DCIM/Deeper/IMG_0004.JPG"); }
    static QString Picture1Id() { return QStringLiteral("/IMG_0001.JPG"); }
    static QString Picture2Id() { return QStringLiteral("/IMG_0002.JPG"); }
    static QString MovieId() { return QStringLiteral("/MVI_0005.AVI"); }
    static QString SoundId() { return QStringLiteral("/SOUND.WAV"); }
    static QString TextId() { return QStringLiteral("/NOTES.TXT"); }
    // The date in every picture and on every file (local time).
    static QDateTime Taken() { return QDateTime(QDate(2016, 5, 14), QTime(10, 20, 30)); }

    // How the fixture's device is made known: through the device layer's test hook, or as the
    // program's start does it, through the stand-in variable of its role
    // (Platform::RegisterStandInDevices; the variable is unset again at once).
    enum class Registration { TestHook, Environment };

    explicit DeviceFixture(Platform::DeviceRole role = Platform::DeviceRole::Camera,
                           Registration registration = Registration::TestHook)
    {
        if (!fDir.isValid()) {
            fError = QStringLiteral("no temporary folder");
            return;
        }
        fRoot = fDir.path();
        struct Picture
        {
            QString id;
            QColor color;
        };
        const Picture pictures[] = { { Picture1Id(), QColor(200, 40, 40) },
                                     { Picture2Id(), QColor(40, 200, 40) },
                                     { SubPictureId(), QColor(40, 40, 200) },
                                     { DeeperPictureId(), QColor(200, 200, 40) } };
        bool ok = QDir().mkpath(PathOf(DeeperFolderId()));
        for (const Picture& p : pictures)
            ok = ok && WriteFile(PathOf(p.id), DevicePictureBytes(p.color, Taken()));
        ok = ok && WriteMovie(PathOf(MovieId()), 3, 10, "avi");
        ok = ok && WriteFile(PathOf(SoundId()), WavBytes());
        ok = ok && WriteFile(PathOf(TextId()), QByteArray("Notes on a card.\n"));
        for (const QString& id : { Picture1Id(), Picture2Id(), SubPictureId(), DeeperPictureId(),
                                   MovieId(), SoundId(), TextId() })
            ok = ok && SetFileModified(PathOf(id), Taken());
        if (!ok) {
            fError = QStringLiteral("the fixture's files could not be written in ") + fRoot;
            return;
        }
        fInfo.model = QStringLiteral("Directory Browse");
        fInfo.port = QStringLiteral("disk:") + fRoot;
        fInfo.role = role;
        if (registration == Registration::Environment) {
            const char* variable = role == Platform::DeviceRole::Camera
                ? Platform::StandInCameraVariable
                : Platform::StandInPortableVariable;
            qputenv(variable, fRoot.toLocal8Bit());
            const QList<Platform::DeviceInfo> registered = Platform::RegisterStandInDevices();
            qunsetenv(variable);
            if (!registered.contains(fInfo)) {
                Platform::RemoveTestDevice(fInfo.port);
                fError = QStringLiteral("the stand-in variable did not register ") + fRoot;
                return;
            }
        } else {
            Platform::AddTestDevice(fInfo);
        }
        fValid = true;
    }

    ~DeviceFixture()
    {
        Platform::SetDeviceFaultHook({});
        if (fValid) {
            Platform::CloseDevice(fInfo.Id());
            Platform::RemoveTestDevice(fInfo.port);
        }
    }

    DeviceFixture(const DeviceFixture&) = delete;
    DeviceFixture& operator=(const DeviceFixture&) = delete;

    bool IsValid() const { return fValid; }
    QString Error() const { return fError; }
    const Platform::DeviceInfo& Info() const { return fInfo; }
    QString Id() const { return fInfo.Id(); }
    // The folder behind the camera, and the file or folder on disk behind an object id.
    QString Root() const { return fRoot; }
    QString PathOf(const QString& objectId) const { return fRoot + objectId; }

    // The registry's device for the fixture (opened now when it is not yet); nullptr with the
    // reason in `error` on failure.
    std::shared_ptr<Platform::Device> Open(QString* error = nullptr) const
    {
        QString why;
        std::shared_ptr<Platform::Device> device = Platform::OpenDevice(fInfo, why);
        if (error)
            *error = why;
        return device;
    }

private:
    QTemporaryDir fDir;
    QString fRoot;
    Platform::DeviceInfo fInfo;
    QString fError;
    bool fValid = false;
};

} // namespace TestSupport
