// Thumbnail loading benchmark.
//
//   bench/thumbs [--count N] [--size S] [--no-exif-thumb] [--links N] [folder]
//
// Without a folder it makes, once, N synthetic 12-megapixel JPEG pictures with an EXIF date, an
// embedded EXIF thumbnail and orientation tags (1, 6, 8, 3 in turn), kept in the build tree
// (bench-data/synthetic-N) for later runs; with --no-exif-thumb the same pictures without the
// EXIF thumbnail (bench-data/synthetic-noexif-N), so that every thumb needs a full decode; with a
// folder it loads the pictures found there. With --links N it makes, once, a folder of N hard
// links of the synthetic pictures under new names (bench-data/links-N) and loads that, so that
// a large folder costs no disk space. It then browses the folder twice in a 1,280 x 800
// TThumbsBrowser shown under the offscreen platform, its events served as the application's
// event loop serves them, with the application's loader settings
// (multithread; pool of processors - 1 kept within 6..12; time-out 300 ms above 6 workers, else
// 700 ms) and a thumbnail cache in a fresh folder: the cold run starts with the cache empty and
// the pictures evicted from the page cache (posix_fadvise DONTNEED), the warm run is a second
// browser on the same cache. S is the thumbnails' buffer size (160 by default, as in the
// application). The last line is
//   thumbs N=... cold_s=... warm_s=... thumbs_per_s=... peak_rss_mb=... peak_pss_mb=...
//       cpu_cores=... first_page_s=... list_s=... explore_s=... sort_s=... select_s=...
//       check_s=...
// where thumbs_per_s is that of the cold run, peak_rss_mb the peak of the process during the
// cold run (the pictures a first run makes do not count), peak_pss_mb the peak of the
// proportional set size of the process and its child processes (the reader helpers) together,
// sampled every 20 ms during the cold run (pages they share count once), cpu_cores the process's
// CPU time (its helpers' included) over
// the wall time of the cold run (how many cores it kept busy), first_page_s the seconds of the
// cold run from the browse's start until every thumb of the first screen is loaded and painted,
// list_s the seconds of a bare readdir and stat of the folder's names, explore_s the seconds of
// the cold run until its thumbs were made (before any picture loads), and sort_s, select_s and
// check_s the seconds of a switch of the sort order (name descending, in the natural order by
// which the application sorts names), a select-all and a check-all over every thumb of the warm
// run's browser, each with the repaint that follows it.
//
//   bench/thumbs --evict folder
//
// Only evicts the files of the folder from the page cache, for a peer's cold run on the same
// files (see the README's benchmark section).
//
//   bench/thumbs --monitor [--count N]
//
// The folder monitor: a browser shows a folder of N pictures (640 x 480, made in a temporary
// folder under the build tree), then N more are copied into it; the last line is
//   monitor added=... visible_s=... loaded_s=... copy_s=...
// with the thumbs the monitor added, the seconds from the first copy until all of them are in
// the view, and until all of them are loaded, and the seconds the copies themselves took.

#include "KVRComps_ThumbsBrowser.h"
#include "KVRComps_ThumbsBrowser_DB.h"
#include "KVRComps_ThumbsBrowser_FolderMonitor.h"

#include "BenchPhotos.h"
#include "MainThread.h"
#include "Metadata.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One synthetic camera picture: shapes over a gradient, so that it compresses like a photograph
// rather than like a flat colour.
bool MakePicture(const QString& fileName, int index, bool withExifThumb, QString* error)
{
    QImage image(4000, 3000, QImage::Format_RGB888);
    {
        QPainter p(&image);
        QLinearGradient gradient(0, 0, 4000, 3000);
        gradient.setColorAt(0, QColor::fromHsv((index * 37) % 360, 160, 220));
        gradient.setColorAt(1, QColor::fromHsv((index * 37 + 120) % 360, 200, 90));
        p.fillRect(image.rect(), gradient);
        p.setRenderHint(QPainter::Antialiasing);
        for (int k = 0; k < 60; ++k) {
            const int x = (k * 677 + index * 131) % 4000;
            const int y = (k * 419 + index * 97) % 3000;
            p.setBrush(QColor::fromHsv((k * 23 + index) % 360, 180, 200));
            p.setPen(QPen(Qt::black, 6));
            p.drawEllipse(QPoint(x, y), 80 + k * 5, 60 + k * 3);
        }
    }
    const QByteArray picture = BenchPhotos::EncodeJpeg(image, 88);
    const QByteArray thumbnail = withExifThumb
        ? BenchPhotos::EncodeJpeg(
            image.scaled(160, 120, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), 80)
        : QByteArray();
    static const int orientations[] = { 1, 6, 8, 3 };
    Platform::FileMetadata record;
    record.SetExifString(QStringLiteral("Exif.Image.Make"), QStringLiteral("Bench"));
    record.SetExifString(QStringLiteral("Exif.Image.Model"), QStringLiteral("Synthetic 12MP"));
    record.SetExifString(QStringLiteral("Exif.Photo.DateTimeOriginal"),
                         QStringLiteral("2023:%1:%2 10:%3:00")
                             .arg(1 + index % 12, 2, 10, QLatin1Char('0'))
                             .arg(1 + index % 28, 2, 10, QLatin1Char('0'))
                             .arg(index % 60, 2, 10, QLatin1Char('0')));
    record.SetExifOrientation(orientations[index % 4]);
    if (withExifThumb)
        record.SetExifThumbnail(thumbnail);
    QByteArray out;
    if (picture.isEmpty() || !Platform::WriteMetadata(picture, record, true, false, out, error))
        return false;
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

// The synthetic set of n pictures, made when it is not complete yet.
QString SyntheticFolder(int n, bool withExifThumb)
{
    const QString folder = withExifThumb
        ? QStringLiteral(CV_BENCH_DATA_DIR "/synthetic-%1").arg(n)
        : QStringLiteral(CV_BENCH_DATA_DIR "/synthetic-noexif-%1").arg(n);
    const QString marker = folder + QStringLiteral("/.complete");
    if (QFile::exists(marker))
        return folder;
    QDir(folder).removeRecursively();
    if (!QDir().mkpath(folder))
        return {};
    std::fprintf(stderr, "making %d pictures in %s\n", n, qPrintable(folder));
    std::atomic<int> next = 0;
    std::atomic<bool> failed = false;
    std::vector<std::thread> makers;
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned t = 0; t < threads; ++t) {
        makers.emplace_back([&] {
            for (int i = next++; i < n && !failed; i = next++) {
                QString error;
                const QString name
                    = folder + QStringLiteral("/IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0'));
                if (!MakePicture(name, i, withExifThumb, &error)) {
                    std::fprintf(stderr, "%s: %s\n", qPrintable(name), qPrintable(error));
                    failed = true;
                }
            }
        });
    }
    for (std::thread& t : makers)
        t.join();
    if (failed)
        return {};
    QFile done(marker);
    done.open(QIODevice::WriteOnly);
    return folder;
}

// A folder of n hard links of the synthetic pictures under new names, made once.
QString LinksFolder(int n)
{
    const QString pictures = SyntheticFolder(200, true);
    if (pictures.isEmpty())
        return {};
    const QString folder = QStringLiteral(CV_BENCH_DATA_DIR "/links-%1").arg(n);
    const QString marker = folder + QStringLiteral("/.complete");
    if (QFile::exists(marker))
        return folder;
    QDir(folder).removeRecursively();
    if (!QDir().mkpath(folder))
        return {};
    std::fprintf(stderr, "linking %d pictures in %s\n", n, qPrintable(folder));
    const QStringList sources = QDir(pictures).entryList({ QStringLiteral("*.jpg") }, QDir::Files,
                                                          QDir::Name);
    if (sources.isEmpty())
        return {};
    for (int i = 0; i < n; ++i) {
        const QByteArray from = QFile::encodeName(pictures + u'/' + sources[i % sources.size()]);
        const QByteArray to = QFile::encodeName(
            folder + QStringLiteral("/DSC_%1.jpg").arg(i, 6, 10, QLatin1Char('0')));
        if (::link(from.constData(), to.constData()) != 0) {
            std::perror(to.constData());
            return {};
        }
    }
    QFile done(marker);
    done.open(QIODevice::WriteOnly);
    return folder;
}

// The bare listing of a folder: every name read and stat'ed, nothing kept.
double ListSeconds(const QString& folder)
{
    QElapsedTimer timer;
    timer.start();
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return -1;
    long files = 0;
    while (const dirent* e = ::readdir(dir)) {
        struct stat st {};
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISREG(st.st_mode))
            ++files;
    }
    ::closedir(dir);
    (void)files;
    return double(timer.nsecsElapsed()) / 1e9;
}

struct RunResult
{
    double explored = 0; // seconds until the thumbs were made (before any picture loads)
    double seconds = 0;
    int thumbs = 0;
    int loaded = 0;
    double firstPage = -1; // seconds until the first screen's thumbs were loaded and painted
    double sort = -1, select = -1, check = -1; // the reactions over every thumb (when asked)
};

// Runs the event loop (folder changes, timers, paints and the loader's calls come through it)
// until pred() holds, as the application's loop runs it.
void ServeUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout)
{
    QElapsedTimer timer;
    timer.start();
    QTimer tick; // wakes the loop to look again
    tick.start(10);
    while (!pred() && timer.elapsed() < timeout.count())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// The seconds of one reaction of the browser, with the events and the repaint it leaves.
double TimeReaction(TThumbsBrowser& browser, const std::function<void()>& react)
{
    QElapsedTimer timer;
    timer.start();
    react();
    QCoreApplication::processEvents();
    browser.repaint();
    return double(timer.nsecsElapsed()) / 1e9;
}

RunResult Browse(const QString& folder, const QString& cacheFolder, int size, int pool,
                 int timeoutMs, bool reactions)
{
    TThumbsBrowser browser;
    browser.resize(1280, 800);
    browser.show();
    browser.SetMultiThread(true);
    browser.SetMultiThread_Pool_Count(pool);
    browser.SetMultiThread_Timeout(timeoutMs);
    browser.finishSetup();
    browser.SampleThumb()->SetSizeOffScreen(size);
    QString error;
    if (!browser.SetCacheFolder(cacheFolder, QStringLiteral("CV_DB"), &error))
        std::fprintf(stderr, "cache: %s\n", qPrintable(error));
    bool finished = false;
    browser.OnfinishedLoading = [&finished](TThumbsBrowser*) { finished = true; };
    QElapsedTimer timer;
    RunResult result;
    browser.OnInitialized = [&](TThumbsBrowser*, TTB_Browser_CurrentBrowsingMode) {
        result.explored = double(timer.nsecsElapsed()) / 1e9;
    };
    // The first screen is painted once each of its thumbs is loaded and a paint followed.
    auto firstPageShown = [&] {
        const int first = browser.FirstDisplayedIdx();
        const int last = browser.LastDisplayedIdx();
        if (result.explored <= 0 || first < 0 || last < first)
            return false;
        for (int i = first; i <= last && i < browser.ThumbsCount(); ++i) {
            if (browser.VisibleThumbs().Items(i)->IsEmpty())
                return false;
        }
        browser.repaint();
        return true;
    };
    timer.start();
    browser.StartBrowsing(folder);
    ServeUntil(
        [&] {
            if (result.firstPage < 0 && firstPageShown())
                result.firstPage = double(timer.nsecsElapsed()) / 1e9;
            return finished;
        },
        std::chrono::hours(1));
    result.seconds = double(timer.nsecsElapsed()) / 1e9;
    if (result.firstPage < 0 && firstPageShown())
        result.firstPage = result.seconds;
    result.thumbs = browser.AllThumbsCount();
    for (const TThumbEx* t : browser.AllThumbs().List())
        result.loaded += t->IsEmpty() ? 0 : 1;
    if (reactions) {
        browser.SetShowCheckBoxes(true);
        QCoreApplication::processEvents();
        result.sort = TimeReaction(browser, [&] { browser.SetSortType(stNameNaturalD); });
        result.select = TimeReaction(browser, [&] { browser.SelectAllThumbs(); });
        result.check = TimeReaction(browser, [&] { browser.CheckMarkAllThumbs(true); });
    }
    return result;
}

bool MakeSmallPictures(const QString& folder, const QString& prefix, int n)
{
    for (int i = 0; i < n; ++i) {
        QImage image(640, 480, QImage::Format_RGB888);
        image.fill(QColor::fromHsv((i * 37) % 360, 160, 200));
        const QByteArray bytes = BenchPhotos::EncodeJpeg(image, 85);
        QFile file(folder
                   + QStringLiteral("/%1%2.jpg").arg(prefix).arg(i, 4, 10, QLatin1Char('0')));
        if (bytes.isEmpty() || !file.open(QIODevice::WriteOnly)
            || file.write(bytes) != bytes.size())
            return false;
    }
    return true;
}

int MonitorBench(int count, int pool, int timeoutMs)
{
    KVRComps_ThumbsBrowser_FolderMonitor_Initialization();
    QDir().mkpath(QStringLiteral(CV_BENCH_DATA_DIR));
    QTemporaryDir work(QStringLiteral(CV_BENCH_DATA_DIR "/monitor-XXXXXX"));
    const QString browsed = work.path() + QStringLiteral("/browsed");
    const QString incoming = work.path() + QStringLiteral("/incoming");
    QDir().mkpath(browsed);
    QDir().mkpath(incoming);
    if (!MakeSmallPictures(browsed, QStringLiteral("OLD_"), count)
        || !MakeSmallPictures(incoming, QStringLiteral("NEW_"), count)) {
        std::fprintf(stderr, "cannot make the pictures\n");
        return 1;
    }
    int added = 0;
    double copied = 0, visible = 0, loadedAll = 0;
    {
        TThumbsBrowser browser;
        browser.SetMultiThread(true);
        browser.SetMultiThread_Pool_Count(pool);
        browser.SetMultiThread_Timeout(timeoutMs);
        browser.SetFolderMonitor_TimerInterval(600); // the application's setting
        browser.finishSetup();
        browser.SetFolderMonitor_Active(true);
        QString error;
        if (!browser.SetCacheFolder(work.path() + QStringLiteral("/CV_DB"), QStringLiteral("CV_DB"),
                                    &error))
            std::fprintf(stderr, "cache: %s\n", qPrintable(error));
        bool finished = false;
        browser.OnfinishedLoading = [&finished](TThumbsBrowser*) { finished = true; };
        browser.NavigateToFolder(browsed);
        Platform::WaitServingMainQueue([&] { return finished; }, std::chrono::hours(1));
        const int before = browser.ThumbsCount();

        QElapsedTimer timer;
        timer.start();
        const QStringList names = QDir(incoming).entryList(QDir::Files, QDir::Name);
        for (const QString& name : names)
            QFile::copy(incoming + u'/' + name, browsed + u'/' + name);
        copied = double(timer.nsecsElapsed()) / 1e9;
        ServeUntil([&] { return browser.ThumbsCount() >= before + int(names.size()); },
                  std::chrono::minutes(10));
        visible = double(timer.nsecsElapsed()) / 1e9;
        auto allLoaded = [&] {
            for (const TThumbEx* t : browser.VisibleThumbs().List()) {
                if (t->IsEmpty())
                    return false;
            }
            return true;
        };
        ServeUntil(allLoaded, std::chrono::minutes(10));
        loadedAll = double(timer.nsecsElapsed()) / 1e9;
        added = browser.ThumbsCount() - before;
    }
    KVRComps_ThumbsBrowser_FolderMonitor_Finalization();
    std::printf("monitor added=%d visible_s=%.3f loaded_s=%.3f copy_s=%.3f\n", added, visible,
                loadedAll, copied);
    return 0;
}

// Drops the folder's files from the page cache (written back first where they are dirty), so
// that a run reads them from the disk.
int EvictFolder(const QString& folder)
{
    int evicted = 0;
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString& name : names) {
        const QByteArray path = QFile::encodeName(folder + u'/' + name);
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        (void)::fdatasync(fd);
        if (::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0)
            ++evicted;
        ::close(fd);
    }
    return evicted;
}

// CPU time of the process (user and system), in seconds, with that of its child processes that
// ended and were waited for.
double CpuSeconds()
{
    double seconds = 0;
    for (const int who : { RUSAGE_SELF, RUSAGE_CHILDREN }) {
        rusage usage {};
        getrusage(who, &usage);
        seconds += double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
            + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    return seconds;
}

// The process and its child processes: their ids, from each thread's list of children.
std::vector<long> SelfAndChildren()
{
    std::vector<long> ids { long(::getpid()) };
    QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile children(tasks.filePath(task + QStringLiteral("/children")));
        if (!children.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& id : children.readAll().split(' ')) {
            if (!id.trimmed().isEmpty())
                ids.push_back(id.trimmed().toLong());
        }
    }
    return ids;
}

// CPU time of the live child processes (reader helpers still running), in seconds.
double LiveChildrenCpuSeconds()
{
    const double ticks = double(::sysconf(_SC_CLK_TCK));
    double seconds = 0;
    const std::vector<long> ids = SelfAndChildren();
    for (size_t i = 1; i < ids.size(); ++i) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(ids[i]));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // Fields after the command's closing parenthesis: utime and stime are the 12th and 13th.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 12)
            seconds += (fields[11].toDouble() + fields[12].toDouble()) / ticks;
    }
    return seconds;
}

// The proportional set size of the process and its child processes together, in kB.
long SelfAndChildrenPssKb()
{
    long total = 0;
    for (const long id : SelfAndChildren()) {
        QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(id));
        if (!rollup.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : rollup.readAll().split('\n')) {
            if (line.startsWith("Pss:")) {
                total += line.mid(4).trimmed().split(' ').value(0).toLong();
                break;
            }
        }
    }
    return total;
}

// Samples SelfAndChildrenPssKb on a thread of its own while it lives; Peak gives the highest.
class PssSampler
{
public:
    PssSampler()
        : fThread([this] {
            while (!fStop.load()) {
                const long now = SelfAndChildrenPssKb();
                fPeak.store(std::max(fPeak.load(), now));
                std::unique_lock lock(fLock);
                // Not oftener: a read of smaps_rollup walks the whole address space under the
                // memory map's lock, which the loaders' page faults then wait for; sampled every
                // 20 ms, it made the cold run of 100,000 thumbs 15% slower.
                fWake.wait_for(lock, std::chrono::milliseconds(250),
                               [this] { return fStop.load(); });
            }
        })
    {
    }
    ~PssSampler() { Stop(); }
    PssSampler(const PssSampler&) = delete;
    PssSampler& operator=(const PssSampler&) = delete;
    long StopAndPeakMb()
    {
        Stop();
        return std::max(fPeak.load(), SelfAndChildrenPssKb()) / 1024;
    }

private:
    void Stop()
    {
        {
            std::lock_guard lock(fLock);
            fStop.store(true);
        }
        fWake.notify_all();
        if (fThread.joinable())
            fThread.join();
    }
    std::atomic<bool> fStop { false };
    std::atomic<long> fPeak { 0 };
    std::mutex fLock;
    std::condition_variable fWake;
    std::thread fThread;
};

// The process's memory high-water mark starts again from what it holds now, so that a peak
// read later is that of the work since (making the pictures of a first run does not count).
// False where the kernel does not offer it.
bool ResetPeakRss()
{
    const int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, "5", 1) == 1;
    ::close(fd);
    return ok;
}

// The peak resident memory in MB: the high-water mark (since ResetPeakRss), or the peak of the
// process's whole life when that cannot be read.
long PeakRssMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmHWM:"))
                return line.mid(6).trimmed().split(' ').value(0).toLong() / 1024;
        }
    }
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Platform::InitMetadataLibrary();

    int count = 200;
    int size = 160;
    QString folder;
    bool monitor = false;
    bool withExifThumb = true;
    bool evictOnly = false;
    int links = 0;
    const QStringList args = QCoreApplication::arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--monitor"))
            monitor = true;
        else if (args[i] == QLatin1String("--no-exif-thumb"))
            withExifThumb = false;
        else if (args[i] == QLatin1String("--evict"))
            evictOnly = true;
        else if (args[i] == QLatin1String("--count") && i + 1 < args.size())
            count = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--links") && i + 1 < args.size())
            links = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--size") && i + 1 < args.size())
            size = std::max(16, args[++i].toInt());
        else if (!args[i].startsWith(QLatin1String("--")))
            folder = args[i];
        else {
            std::fprintf(stderr,
                         "usage: thumbs [--count N] [--size S] [--no-exif-thumb] [--links N] [folder]\n"
                         "       thumbs --monitor [--count N]\n"
                         "       thumbs --evict folder\n");
            return 2;
        }
    }
    const int processors = int(std::max(1u, std::thread::hardware_concurrency()));
    const int pool = std::clamp(processors - 1, 6, 12);
    const int timeoutMs = pool > 6 ? 300 : 700;
    if (monitor)
        return MonitorBench(count, pool, timeoutMs);
    if (evictOnly) {
        if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
            std::fprintf(stderr, "no folder to evict\n");
            return 1;
        }
        std::printf("evicted=%d\n", EvictFolder(folder));
        return 0;
    }
    if (folder.isEmpty())
        folder = links > 0 ? LinksFolder(links) : SyntheticFolder(count, withExifThumb);
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        std::fprintf(stderr, "no picture folder\n");
        return 1;
    }

    QDir().mkpath(QStringLiteral(CV_BENCH_DATA_DIR));
    QTemporaryDir cacheRoot(QStringLiteral(CV_BENCH_DATA_DIR "/cache-XXXXXX"));
    const QString cacheFolder = cacheRoot.path() + QStringLiteral("/CV_DB");

    const double listed = ListSeconds(folder);
    const int evicted = EvictFolder(folder);
    if (!ResetPeakRss())
        std::fprintf(stderr, "the peak memory counts the whole process, not the cold run alone\n");
    const double cpuBefore = CpuSeconds() + LiveChildrenCpuSeconds();
    PssSampler pss;
    const RunResult cold = Browse(folder, cacheFolder, size, pool, timeoutMs, false);
    const double coldCpu = CpuSeconds() + LiveChildrenCpuSeconds() - cpuBefore;
    const long coldPeakMb = PeakRssMb();
    const long coldPeakPssMb = pss.StopAndPeakMb();
    const RunResult warm = Browse(folder, cacheFolder, size, pool, timeoutMs, true);
    std::printf("folder=%s size=%d pool=%d timeout_ms=%d evicted=%d loaded_cold=%d loaded_warm=%d "
                "explored_cold_s=%.3f explored_warm_s=%.3f\n",
                qPrintable(folder), size, pool, timeoutMs, evicted, cold.loaded, warm.loaded,
                cold.explored, warm.explored);
    std::printf("thumbs N=%d cold_s=%.3f warm_s=%.3f thumbs_per_s=%.1f peak_rss_mb=%ld "
                "peak_pss_mb=%ld cpu_cores=%.2f first_page_s=%.3f list_s=%.3f explore_s=%.3f "
                "sort_s=%.3f select_s=%.3f check_s=%.3f\n",
                cold.thumbs, cold.seconds, warm.seconds,
                cold.seconds > 0 ? cold.thumbs / cold.seconds : 0.0, coldPeakMb, coldPeakPssMb,
                cold.seconds > 0 ? coldCpu / cold.seconds : 0.0, cold.firstPage, listed,
                cold.explored, warm.sort, warm.select, warm.check);
    return 0;
}
