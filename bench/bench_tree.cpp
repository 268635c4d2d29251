// Times the grouping of 50,000 thumbs spread over 1,500 days into date folder nodes (one node
// per day), as the import plan and the import build it. Prints one line:
//   tree thumbs=50000 days=1500 nodes=<n> s=<seconds>

#include "KVRComps_ThumbsBrowser_ShellProcessor.h"
#include "KVRComps_ThumbsBrowser_Thumbs.h"

#include "DateTime.h"

#include <QGuiApplication>
#include <QImage>

#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    constexpr int kThumbs = 50000;
    constexpr int kDays = 1500;
    QImage canvas(16, 16, QImage::Format_RGB32);
    std::mt19937 rng(1);
    const TDateTime first = Platform::EncodeDate(2012, 1, 1).value();
    std::vector<std::unique_ptr<TThumbEx>> owned;
    std::vector<TThumbEx*> thumbs;
    owned.reserve(kThumbs);
    thumbs.reserve(kThumbs);
    for (int i = 0; i < kThumbs; ++i) {
        auto t = std::make_unique<TThumbEx>(tborig_Manual, &canvas, true);
        t->SetSourceType(st_File);
        t->SetSourceFileName(QString("/p/IMG_%1.JPG").arg(i));
        // Every day gets a thumb; the rest fall on random days at random times.
        const int day = i < kDays ? i : int(rng() % kDays);
        t->SetSourceFileDate(first + day + double(rng() % 86000) / 86400.0);
        t->SetSourceExifFileDate(i % 2 ? t->SourceFileDate() : 0);
        thumbs.push_back(t.get());
        owned.push_back(std::move(t));
    }

    TThumbsBrowserShellProcessor processor;
    TTB_Shell_Tree_Folders_NodeArray nodes;
    const auto start = std::chrono::steady_clock::now();
    processor.SH_GetTreeNodes_byDate(nodes, thumbs, fn_PickSameDate, false, IfNo_condition);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("tree thumbs=%d days=%d nodes=%zu s=%.4f\n", kThumbs, kDays, nodes.size(),
                took.count());
    return nodes.size() == size_t(kDays) ? 0 : 1;
}
