// Times the grouping of 50,000 thumbs spread over 1,500 days into date folder nodes (one node
// per day), as the import plan and the import build it, then the import preview's tree of
// 10,000 thumbs over 1,500 days (grouped, each day named and split into year, month and day
// folders by the import's routine, and the tree filled; the file nodes of a day come when it is
// opened and are not part of it). Prints two lines:
//   tree thumbs=50000 days=1500 nodes=<n> s=<seconds>
//   preview thumbs=10000 nodes=<folder nodes of the tree> s=<seconds>

#include "CV_ImportPreviewFrame.h"
#include "KVRComps_ThumbsBrowser_ShellProcessor.h"
#include "KVRComps_ThumbsBrowser_Thumbs.h"
#include "Main.h"

#include "DateTime.h"

#include <QApplication>
#include <QImage>

#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

namespace {

// `count` thumbs over `days` days from 2012-01-01: every day gets one, the rest fall on random
// days at random times; every other thumb has an EXIF date.
std::vector<std::unique_ptr<TThumbEx>> MakeThumbs(int count, int days, QImage& canvas)
{
    std::mt19937 rng(1);
    const TDateTime first = Platform::EncodeDate(2012, 1, 1).value();
    std::vector<std::unique_ptr<TThumbEx>> owned;
    owned.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        auto t = std::make_unique<TThumbEx>(tborig_Manual, &canvas, true);
        t->SetSourceType(st_File);
        t->SetSourceFileName(QString("/p/IMG_%1.JPG").arg(i));
        const int day = i < days ? i : int(rng() % unsigned(days));
        t->SetSourceFileDate(first + day + double(rng() % 86000) / 86400.0);
        t->SetSourceExifFileDate(i % 2 ? t->SourceFileDate() : 0);
        owned.push_back(std::move(t));
    }
    return owned;
}

std::vector<TThumbEx*> Pointers(const std::vector<std::unique_ptr<TThumbEx>>& owned)
{
    std::vector<TThumbEx*> thumbs;
    thumbs.reserve(owned.size());
    for (const auto& t : owned)
        thumbs.push_back(t.get());
    return thumbs;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QImage canvas(16, 16, QImage::Format_RGB32);
    TThumbsBrowserShellProcessor processor;
    bool ok = true;

    {
        constexpr int kThumbs = 50000;
        constexpr int kDays = 1500;
        const auto owned = MakeThumbs(kThumbs, kDays, canvas);
        const std::vector<TThumbEx*> thumbs = Pointers(owned);
        TTB_Shell_Tree_Folders_NodeArray nodes;
        const auto start = std::chrono::steady_clock::now();
        processor.SH_GetTreeNodes_byDate(nodes, thumbs, fn_PickSameDate, false, IfNo_condition);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        std::printf("tree thumbs=%d days=%d nodes=%zu s=%.4f\n", kThumbs, kDays, nodes.size(),
                    took.count());
        ok = ok && nodes.size() == size_t(kDays);
    }

    {
        constexpr int kThumbs = 10000;
        constexpr int kDays = 1500;
        const auto owned = MakeThumbs(kThumbs, kDays, canvas);
        const std::vector<TThumbEx*> thumbs = Pointers(owned);
        TCV_ImportSettings settings;
        settings.destPath = QStringLiteral("/Pictures/");
        settings.folderRule = TB_DefaultFolderRenameFormat();
        settings.folderRule.UseExifDate = false;
        settings.fileRule = TB_DefaultFileRenameFormat();
        settings.indent = true;
        settings.maxIndentLevel = 3;
        TCv_ImportPreviewFrame frame;
        const auto start = std::chrono::steady_clock::now();
        TTB_Shell_Tree_Folders_NodeArray nodes;
        processor.SH_GetTreeNodes_byDate(nodes, thumbs, fn_PickSameDate, true, IfNo_condition);
        const std::vector<TCv_PreviewFolder> plan
            = ImportPreviewPlan(processor, nodes, settings, [&](int idx) -> const TThumbEx* {
                  return idx >= 0 && size_t(idx) < thumbs.size() ? thumbs[size_t(idx)] : nullptr;
              });
        frame.FillTree(settings.destPath, plan, {});
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        const int folders = frame.FolderNodeCount();
        std::printf("preview thumbs=%d nodes=%d s=%.4f\n", kThumbs, folders, took.count());
        // Every day is a folder below its month below its year.
        ok = ok && plan.size() == size_t(kDays) && folders > kDays;
    }
    return ok ? 0 : 1;
}
