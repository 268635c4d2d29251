// The picture information window's preview: the picture view, the full-picture load of the
// current item and movie playback in place.

#include "KVRComps_ThumbsBrowser_info.h"

#include "KVRComps_ThumbsBrowser_DeviceItems.h"
#include "KVRComps_ThumbsBrowser_LoadPicThread.h"
#include "KVRComps_ThumbsBrowser_utils.h"

#include "MoviePlayer.h"
#include "PictureView.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QStackedLayout>
#include <QTimer>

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
    // A device read under way is for what was shown: its picture is dropped when it ends.
    ++fPreviewTicket;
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
        if (!fExtras.at(size_t(idx))->device.IsValid())
            return;
        // Read once the window's own work of this choice is done: the read serves events.
        const quint64 ticket = fPreviewTicket;
        QTimer::singleShot(0, this, [this, ticket] { ReadDevicePreview(ticket); });
        return;
    }
    if (fIsUrl || fFileName.isEmpty())
        return;
    StartLoad(fFileName);
}

void TThumbsbrowser_InfoForm::ReadDevicePreview(quint64 ticket)
{
    if (ticket != fPreviewTicket)
        return; // moved on before the read began
    // One read at a time: the item chosen meanwhile is read when the running one has ended.
    if (fDeviceReading) {
        fDeviceReadAgain = true;
        return;
    }
    const int idx = CurrentIndex();
    if (idx < 0 || size_t(idx) >= fExtras.size() || !fExtras.at(size_t(idx))->device.IsValid())
        return;
    // The device is read on a worker while the window serves its events (a phone may take
    // seconds): nothing of the window is held across it but copies.
    const TTB_DeviceItem item = fExtras.at(size_t(idx))->device;
    const QString name = fExtras.at(size_t(idx))->deviceName;
    const Platform::AliveToken alive = fAlive.Token();
    QImage picture;
    QString error;
    fDeviceReading = true;
    picture = TB_ReadDeviceItemPictureBusy(item, name, error);
    if (!alive.IsAlive())
        return; // the window went meanwhile
    fDeviceReading = false;
    // Closed or moved on meanwhile: the picture is dropped (and the item now shown is read).
    if (ticket != fPreviewTicket || fClosed) {
        if (std::exchange(fDeviceReadAgain, false) && !fClosed)
            ReadDevicePreview(fPreviewTicket);
        return;
    }
    fDeviceReadAgain = false;
    if (picture.isNull())
        return; // the thumb's picture stays
    const TThumbsbrowser_MetaData_FileRcd& rcd = *fFiles.Rcd(idx);
    if (fUprightByExif && rcd.ThumbOrientation() > 1)
        TB_ApplyExifOrientation(picture, rcd.ThumbOrientation());
    IEPreview->SetPicture(picture);
    FitPreview();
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
