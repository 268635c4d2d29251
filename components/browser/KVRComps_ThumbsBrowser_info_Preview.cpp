// The picture information window's preview: the picture view, the full-picture load of the
// current item and movie playback in place.

#include "KVRComps_ThumbsBrowser_info.h"

#include "KVRComps_ThumbsBrowser_LoadPicThread.h"
#include "KVRComps_ThumbsBrowser_utils.h"

#include "MoviePlayer.h"
#include "PictureView.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedLayout>

// ---- Preview of the current item ----------------------------------------------------------------

void TThumbsbrowser_InfoForm::BuildPreview(QWidget* parent)
{
    PreviewArea = new QWidget(parent);
    fPreviewStack = new QStackedLayout(PreviewArea);
    fPreviewStack->setContentsMargins(0, 0, 0, 0);
    IEPreview = new Platform::PictureView(PreviewArea);
    IEPreview->setObjectName(QStringLiteral("IEPreview"));
    IEPreview->setMinimumSize(16, 16);
    IEPreview->SetBackdrop(Qt::white, true);
    fPreviewStack->addWidget(IEPreview);
    // Pointing into the view plays a movie, leaving it pauses.
    PreviewArea->installEventFilter(this);
    // A fitted picture fits the view again when the view changes its size.
    IEPreview->installEventFilter(this);
}

void TThumbsbrowser_InfoForm::FitPreview()
{
    IEPreview->Fit();
    fFittedZoom = IEPreview->Zoom();
}

bool TThumbsbrowser_InfoForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == PreviewArea) {
        if (event->type() == QEvent::Enter && fISVideo)
            PlayMovie();
        else if (event->type() == QEvent::Leave && fISVideo)
            PauseMovie();
    } else if (watched == IEPreview && event->type() == QEvent::Resize) {
        if (IEPreview->Zoom() == fFittedZoom)
            FitPreview();
    }
    return QWidget::eventFilter(watched, event);
}

void TThumbsbrowser_InfoForm::ClearPreview()
{
    ++fGuiLocked;
    Button_save->setEnabled(false);
    IEPreview->Clear();
    StopMovie();
    Edit_FileName->clear();
    --fGuiLocked;
}

void TThumbsbrowser_InfoForm::ShowPreview()
{
    ClearPreview();
    const int idx = CurrentIndex();
    if (idx == -1)
        return;
    // The name box was emptied with the view; the item still has its name.
    ShowNameLine();
    const TThumbsbrowser_MetaData_FileRcd& rcd = *fFiles.Rcd(idx);
    if (rcd.ThumbImg() && !rcd.ThumbImg()->isNull()) {
        StopLoad();
        IEPreview->SetPicture(*rcd.ThumbImg());
        FitPreview();
        if (rcd.ThumbHasFullImg()) {
            ShowItemInfo();
            return;
        }
    }
    // A camera or device item is read from its device into the view (its thumb's picture stays
    // when that fails); an address is not read here (the loader reads local files only, and
    // would only replace the picture with an empty one).
    if (fIsWIA || fIsWPD) {
        const ItemExtra& extra = *fExtras.at(size_t(idx));
        if (!extra.device.IsValid())
            return;
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        QString error;
        QImage picture = TB_LoadDeviceItemPicture(extra.device, extra.deviceName, error);
        QGuiApplication::restoreOverrideCursor();
        if (picture.isNull())
            return;
        if (fUprightByExif && rcd.ThumbOrientation() > 1)
            TB_ApplyExifOrientation(picture, rcd.ThumbOrientation());
        IEPreview->SetPicture(picture);
        FitPreview();
        return;
    }
    if (fIsUrl || fFileName.isEmpty())
        return;
    StartLoad(fFileName);
}

void TThumbsbrowser_InfoForm::StartLoad(const QString& fileName)
{
    StopLoad();
    floadThread = TThumbsBrowser_LoadPicThread::Create();
    TThumbsBrowser_LoadPicThread* const loader = floadThread.get();
    floadThread->threadTerminatedEvent
        = [this, loader](const QImage& picture, const QString& name) {
              if (floadThread.get() == loader)
                  LoadFinished(picture, name);
          };
    floadThread->threadProgressEvent = [this](TThumbsBrowser_LoadPicThread* sender, int per) {
        if (floadThread.get() == sender)
            LoadProgress(per);
    };
    floadThread->SetReceiver(fAlive.Token());
    fLoading = true;
    if (!floadThread->Launch(fileName)) {
        floadThread.reset();
        fLoading = false;
    }
}

void TThumbsbrowser_InfoForm::StopLoad()
{
    if (floadThread) {
        floadThread->Abort();
        floadThread.reset();
    }
    fLoading = false;
    ProgressBar1->setValue(0);
    ProgressBar1->hide();
}

void TThumbsbrowser_InfoForm::LoadFinished(const QImage& picture, const QString& fileName)
{
    // The window forgets the loader once it has reported.
    floadThread.reset();
    fLoading = false;
    ProgressBar1->setValue(0);
    ProgressBar1->hide();
    if (fileName != fFileName)
        return;
    QImage shown = picture.copy();
    const int idx = CurrentIndex();
    if (fUprightByExif && idx >= 0) {
        if (fFileIO.FileName != fileName)
            (void)TB_ReadIOParams(fileName, fFileIO);
        const int own = fFiles.Rcd(idx)->ThumbOrientation();
        const int orientation = own > 0 ? own : fFileIO.Orientation;
        if (fFileIO.HasExif && orientation > 1)
            TB_ApplyExifOrientation(shown, orientation);
    }
    IEPreview->SetPicture(shown);
    FitPreview();
    ShowItemInfo();
}

void TThumbsbrowser_InfoForm::LoadProgress(int percentage)
{
    if (percentage % 10 != 0)
        return;
    ProgressBar1->setValue(percentage);
    ProgressBar1->setVisible(percentage < 100);
}

// ---- Movies -------------------------------------------------------------------------------------

void TThumbsbrowser_InfoForm::PlayMovie()
{
    if (fFileName.isEmpty() || fIsUrl || fIsWIA || fIsWPD)
        return;
    if (!VideoView) {
        VideoView = new Platform::MoviePlayer(PreviewArea);
        VideoView->setObjectName(QStringLiteral("VideoView"));
        fPreviewStack->addWidget(VideoView);
        // At the end of the stream, or on an error, the player has let go of the movie: the
        // picture comes back.
        VideoView->OnEnded = [this](Platform::MoviePlayer*) { StopMovie(); };
        VideoView->OnError = [this](Platform::MoviePlayer*, const QString&) { StopMovie(); };
    }
    // Pointing in again goes on with the paused movie.
    if (VideoView->File() != fFileName || !VideoView->Resume())
        VideoView->Play(fFileName);
    fPreviewStack->setCurrentWidget(VideoView);
}

void TThumbsbrowser_InfoForm::PauseMovie()
{
    if (VideoView)
        VideoView->Pause();
}

void TThumbsbrowser_InfoForm::StopMovie()
{
    if (!VideoView)
        return;
    VideoView->Stop();
    if (fPreviewStack)
        fPreviewStack->setCurrentWidget(IEPreview);
}
