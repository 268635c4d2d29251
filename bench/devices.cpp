// Device benchmark: a camera's listing, thumbnails and import through the device layer.
//
//   bench/devices [--count N] [DEST]
//
// Makes N synthetic photos (500 by default; 2-megapixel JPEG pictures with an EXIF thumbnail and
// EXIF dates spread over 10 days, 100 to a folder as a camera keeps them) in a temporary folder,
// and opens libgphoto2's directory-backed camera on it through the device layer. Then, each step
// timed on its own:
//   list    the whole tree of the camera, and which items are pictures or movies;
//   thumbs  every picture's thumbnail read from the camera and decoded;
//   import  every picture transferred as the program's import transfers a camera item: streamed
//           from the camera into a hidden temporary file of its day's folder (DEST/yyyy/MM/dd, in
//           a new folder of DEST or of a temporary folder), its byte count checked against the
//           camera's size, the items of a batch in one device run (TB_RunDeviceSteps) on a worker,
//           each told to this thread as it is written; the copies made durable together in
//           batches (as many as CopyBatch::MostCopies()) and given their names without replacing
//           anything;
//   peer    the camera's folder copied by `cp -r` beside the import's folder, then `sync`.
// The last line is
//   devices N=... list_s=... thumbs_s=... import_s=... mb_per_s=... peer_s=... peer_mb_per_s=...
// with mb_per_s the import's MiB per second and peer_s the peer's seconds. The pictures are freshly written, so the camera's
// reads come from the page cache: the figures are those of the layer and the writes, not of a USB
// link.

#include "Devices.h"
#include "BenchPhotos.h"
#include "KVRComps_ThumbsBrowser_DeviceItems.h"
#include "Metadata.h"
#include "Paths.h"
#include "Shell.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <unistd.h>

namespace {

// A camera photo with its EXIF thumbnail, dated by its modification time as a camera dates it.
bool MakePhoto(const QString& fileName, int index, int count)
{
    const int days = 10;
    return BenchPhotos::Make(fileName, index, count, days, true)
        && Platform::SetFileTimes(
               fileName, std::nullopt,
               timespec { time_t(BenchPhotos::TakenAt(index, count, days).toSecsSinceEpoch()), 0 })
               .IsOk();
}

// Makes the batch's copies durable and names them; the bytes of those that failed are taken off
// `bytes` and `imported`.
void CommitBatch(Platform::CopyBatch& batch, const std::vector<qint64>& sizes, qint64& bytes,
                 int& imported)
{
    batch.Commit();
    for (int k = 0; k < batch.Count(); ++k) {
        const Platform::ShellResult result = batch.Result(k);
        if (!result.IsOk()) {
            std::fprintf(stderr, "devices: %s\n", qPrintable(result.Message()));
            bytes -= sizes[size_t(k)];
            --imported;
        }
    }
    batch.Clear();
}

// The peer: `cp -r` of `source` into the new folder `target` followed by `sync`; the seconds it
// took, or -1.
double RunPeer(const QString& source, const QString& target)
{
    ::sync();
    QElapsedTimer timer;
    timer.start();
    if (QProcess::execute(QStringLiteral("cp"), { QStringLiteral("-r"), source, target }) != 0)
        return -1;
    ::sync();
    return double(timer.nsecsElapsed()) / 1e9;
}

double Seconds(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    int count = 500;
    QString destArg;
    const QStringList args = app.arguments().mid(1);
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QStringLiteral("--count") && i + 1 < args.size()) {
            count = args[++i].toInt();
        } else if (args[i].startsWith(QStringLiteral("-"))) {
            std::fprintf(stderr, "usage: devices [--count N] [DEST]\n");
            return 2;
        } else {
            destArg = args[i];
        }
    }
    if (count <= 0) {
        std::fprintf(stderr, "devices: --count wants a positive number\n");
        return 2;
    }

    QTemporaryDir cameraDir;
    QTemporaryDir tempDest;
    if (!cameraDir.isValid() || !tempDest.isValid()) {
        std::fprintf(stderr, "devices: no temporary folder\n");
        return 1;
    }
    std::fprintf(stderr, "making %d pictures in %s\n", count, qPrintable(cameraDir.path()));
    for (int i = 0; i < count; ++i) {
        const QString folder
            = cameraDir.path() + QStringLiteral("/DCIM/%1CVBEN").arg(100 + i / 100);
        const QString name = folder + QStringLiteral("/IMG_%1.JPG").arg(i + 1, 4, 10, QChar(u'0'));
        if (!QDir().mkpath(folder) || !MakePhoto(name, i, count)) {
            std::fprintf(stderr, "devices: could not write %s\n", qPrintable(name));
            return 1;
        }
    }
    const QString destRoot = destArg.isEmpty() ? tempDest.path() : QDir(destArg).absolutePath();
    const QString dest = destRoot + QStringLiteral("/devices-")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    if (!QDir().mkpath(dest)) {
        std::fprintf(stderr, "devices: could not make %s\n", qPrintable(dest));
        return 1;
    }

    const Platform::DeviceInfo info { QStringLiteral("Directory Browse"),
                                      QStringLiteral("disk:") + cameraDir.path(),
                                      Platform::DeviceRole::Camera };
    QString error;
    std::shared_ptr<Platform::Device> device = Platform::OpenDevice(info, error);
    if (!device) {
        std::fprintf(stderr, "devices: %s\n", qPrintable(error));
        return 1;
    }

    // List.
    QElapsedTimer timer;
    timer.start();
    QList<Platform::DeviceEntry> entries;
    if (!device->ListTree(QString(), -1, entries, error)) {
        std::fprintf(stderr, "devices: %s\n", qPrintable(error));
        return 1;
    }
    QList<Platform::DeviceEntry> pictures;
    for (const Platform::DeviceEntry& e : std::as_const(entries)) {
        if (TB_IsDevicePictureOrMovie(e))
            pictures.append(e);
    }
    const double listSeconds = Seconds(timer);
    if (pictures.size() != count) {
        std::fprintf(stderr, "devices: the camera lists %lld pictures of %d\n",
                     static_cast<long long>(pictures.size()), count);
        return 1;
    }

    // Thumbs.
    timer.restart();
    int thumbs = 0;
    for (const Platform::DeviceEntry& e : std::as_const(pictures)) {
        QByteArray bytes;
        if (device->ReadPreview(e.id, bytes, error) && !QImage::fromData(bytes, "JPEG").isNull())
            ++thumbs;
        else
            std::fprintf(stderr, "no thumb for %s: %s\n", qPrintable(e.id), qPrintable(error));
    }
    const double thumbSeconds = Seconds(timer);

    // Import into the date tree.
    ::sync();
    timer.restart();
    qint64 bytes = 0;
    int imported = 0;
    Platform::CopyBatch batch;
    std::vector<qint64> batchSizes; // of the batch's copies, in its order
    const int batchFiles = Platform::CopyBatch::MostCopies();
    for (qsizetype first = 0; first < pictures.size(); first += batchFiles) {
        // The batch's names and day folders, decided on this thread as the program's run decides
        // them; then its items streamed in by one device run, each told as it is written.
        const qsizetype n = std::min<qsizetype>(batchFiles, pictures.size() - first);
        std::vector<TTB_DeviceItem> items;
        QStringList targets;
        for (qsizetype k = first; k < first + n; ++k) {
            const Platform::DeviceEntry& e = pictures[k];
            const QStringList levels { e.modified.toString(QStringLiteral("yyyy")),
                                       e.modified.toString(QStringLiteral("MM")),
                                       e.modified.toString(QStringLiteral("dd")),
                                       Platform::CleanDeviceName(e.name) };
            QString target;
            if (!Platform::JoinLevelsInsideFolder(dest, levels, &target)
                || !Platform::MakeFolderLevels(Platform::ExtractFilePath(target))) {
                std::fprintf(stderr, "devices: no folder for %s\n", qPrintable(e.id));
                target.clear();
            }
            items.push_back({ device->Id(), e.id, true });
            targets << target;
        }
        std::vector<Platform::ShellResult> results(size_t(n), Platform::ShellResult::Success());
        TB_RunDeviceSteps(
            int(n),
            [&](int k) {
                if (!targets[k].isEmpty())
                    results[size_t(k)]
                        = TB_TransferDeviceItemToBatch(batch, items[size_t(k)], targets[k]);
            },
            [&](int k) {
                if (targets[k].isEmpty())
                    return true;
                if (!results[size_t(k)].IsOk()) {
                    std::fprintf(stderr, "devices: %s\n",
                                 qPrintable(results[size_t(k)].Message()));
                    return true;
                }
                const qint64 size = pictures[first + k].size;
                batchSizes.push_back(size);
                bytes += size;
                ++imported;
                return true;
            });
        CommitBatch(batch, batchSizes, bytes, imported);
        batchSizes.clear();
    }
    const double importSeconds = Seconds(timer);

    device.reset();
    Platform::CloseDevice(QString());

    // The peer: the camera's folder copied by `cp -r` and `sync` to the same disk.
    const double peerSeconds = RunPeer(cameraDir.path() + QStringLiteral("/DCIM"),
                                       dest + QStringLiteral("-peer"));
    const double mbPerS = importSeconds > 0 ? double(bytes) / 1048576.0 / importSeconds : -1;
    const double peerMbPerS = peerSeconds > 0 ? double(bytes) / 1048576.0 / peerSeconds : -1;
    std::fprintf(stderr, "thumbs %d, imported %d files, %lld bytes into %s\n", thumbs, imported,
                 static_cast<long long>(bytes), qPrintable(dest));
    std::printf("devices N=%d list_s=%.3f thumbs_s=%.3f import_s=%.3f mb_per_s=%.1f peer_s=%.3f "
                "peer_mb_per_s=%.1f\n",
                count, listSeconds, thumbSeconds, importSeconds, mbPerS, peerSeconds, peerMbPerS);
    return thumbs == count && imported == count ? 0 : 1;
}
