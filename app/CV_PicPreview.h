#pragma once

// The "Picture Preview" window: one picture of the thumbnail view at full size (or a movie that
// plays while the mouse is over it), zoomed to fit or 1:1, with stepping to the previous or next
// picture among all thumbs or among the selected ones, and "Edit", which opens the picture in the
// program the desktop associates with it. It stays on top, is hidden (not destroyed) when the user
// closes it, and keeps its position and size in the settings model.
//
// The window follows the view, never a thumb pointer: the shown thumb is held by its UniqueID and
// looked up again when it is needed, so a thumb that goes while it is shown (a delete, a clear, a
// new folder) is never read. A full-picture load for a file or a thumb that is no longer shown is
// dropped. Main thread only, apart from the loader's own thread.

#include "KVRComps_ThumbsBrowser_LoadPicThread.h"

#include "MainThread.h"
#include "Numeric.h"

#include <QPointer>
#include <QSize>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QProgressBar;
class QStackedWidget;
class QStatusBar;
class QToolButton;
class QPushButton;
class TThumbEx;
class TThumbsBrowser;

namespace Platform {
class MoviePlayer;
class PictureView;
} // namespace Platform

enum TCV_PicPreview_BrowseMode : int { bm_All, bm_Selected };
CV_ENUM_LAST(TCV_PicPreview_BrowseMode, bm_Selected);

// The navigation controls for a browse mode and a browse index (a visible index of the view):
// whether "<" and ">" are enabled and the label's text.
struct TCV_PicPreview_Navigation
{
    bool prevEnabled = false;
    bool nextEnabled = false;
    QString label;
};
TCV_PicPreview_Navigation PicPreviewNavigation(const TThumbsBrowser* view,
                                               TCV_PicPreview_BrowseMode mode, int browseIndex);
// The visible index a step (direction -1 back, +1 forward) leads to; -1 where the button is
// disabled.
int PicPreviewStepTarget(const TThumbsBrowser* view, TCV_PicPreview_BrowseMode mode,
                         int browseIndex, int direction);

class TCV_PicPreview_Form : public QWidget
{
    Q_OBJECT
public:
    // FormCreate: browse mode bm_All, browse index -1, no file and no view; the saved layout.
    explicit TCV_PicPreview_Form(QWidget* parent = nullptr);
    ~TCV_PicPreview_Form() override;

    // Shows a file of the view (bSetBrowseIndex: the browse index and mode start from its thumb).
    void MakePreview(const QString& theFilename, TThumbsBrowser* theThumbsBrowser,
                     bool bSetBrowseIndex);

    void Env_SaveForm();
    void Env_RestoreForm();

    // Handlers.
    void FormClose();
    void BitBtn1Click(); // fit
    void BitBtn2Click(); // 1:1
    void Button_EditClick();
    void button_BrowsePrevClick();
    void button_BrowseNextClick();
    void ImageEnView1ViewChange();
    void ImageEnView1MouseEnter();
    void ImageEnView1MouseLeave();

    // State.
    int BrowseIndex() const { return fBrowseIndex; }
    TCV_PicPreview_BrowseMode BrowseMode() const { return fBrowseMode; }
    QString FileName() const { return ffilename; }
    bool IsVideo() const { return fIsVideo; }
    TThumbsBrowser* ThumbsBrowser() const { return fThumbsBrowser; }
    // The shown thumb, looked up by its identity; null when it is gone or there is none.
    TThumbEx* Thumb() const;
    bool Loading() const { return fLoading; }
    // Why the shown picture is empty ("" when it loaded or loads).
    QString LoadError() const { return fLoadError; }
    QString StatusText() const;

    // Opens a file in its associated program ("Edit"); ShellOpenNormal unless replaced.
    std::function<bool(const QString& file)> OpenWithProgram;

    // Controls.
    QToolButton* button_BrowsePrev = nullptr;
    QToolButton* button_BrowseNext = nullptr;
    QLabel* Label_BrowseMode = nullptr;
    QPushButton* Button_Edit = nullptr;
    QPushButton* BitBtn1 = nullptr; // "Fit"
    QPushButton* BitBtn2 = nullptr; // "1:1"
    QStackedWidget* Panel_View = nullptr; // the picture view, or the player while a movie plays
    Platform::PictureView* ImageEnView1 = nullptr;
    Platform::MoviePlayer* MoviePlayer1 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QStatusBar* StatusBar1 = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override; // FormResize
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    void UpdateNavigation();
    void UpdateStatusText();
    void ShowFromView(int visibleIdx);
    void StopLoad();
    void StartLoad();
    // Reads the shown device item's picture off the main thread (TB_RunDeviceStep).
    void ReadDevicePicture();
    void StopMovie();
    void ShowPictureView();
    // The loader's steps, on the main thread.
    void Handle_StandIn(const QImage& picture, const QString& thefilename, const QSize& fullSize);
    void Handle_LoadFinished(const QImage& picture, const QString& thefilename,
                             const QString& error);
    void Handle_LoadProgress(int percentage);
    // The picture turned upright when the view's options ask for it and the thumb is tagged.
    int UprightOrientation() const;

    int fBrowseIndex = -1;
    TCV_PicPreview_BrowseMode fBrowseMode = bm_All;
    QString ffilename;
    bool fIsVideo = false;
    QPointer<TThumbsBrowser> fThumbsBrowser;
    QUuid fThumbID; // the shown thumb
    std::shared_ptr<TThumbsBrowser_LoadPicThread> fLoader;
    bool fLoading = false;
    // A new item, or the window's closing: the result of a device read begun before is dropped.
    quint64 fShowTicket = 0;
    bool fDeviceReading = false;
    bool fDeviceReadAgain = false;
    bool fStandInShown = false;
    QString fLoadError;
    Platform::AliveOwner fAlive; // the loader's calls reach this window only while it lives
};
