// The picture information window's preview: the picture view, the full-picture load of the
// current item and movie playback in place.

#include "KVRComps_ThumbsBrowser_info.h"

#include "KVRComps_ThumbsBrowser_LoadPicThread.h"
#include "KVRComps_ThumbsBrowser_utils.h"

#include <QAudioOutput>
#include <QLineEdit>
#include <QMediaPlayer>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedLayout>
#include <QUrl>
#include <QVideoWidget>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

// ---- The picture view ---------------------------------------------------------------------------

TThumbsbrowser_InfoPreview::TThumbsbrowser_InfoPreview(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("IEPreview"));
    setMinimumSize(16, 16);
}

void TThumbsbrowser_InfoPreview::SetPicture(const QImage& picture)
{
    fPicture = picture;
    fZoom = 1.0;
    fOffset = {};
    update();
}

void TThumbsbrowser_InfoPreview::Fit()
{
    fFitted = true;
    if (fPicture.isNull()) {
        fZoom = 1.0;
        update();
        return;
    }
    const double w = std::max(1, width());
    const double h = std::max(1, height());
    if (fPicture.width() > w || fPicture.height() > h)
        fZoom = std::min(w / fPicture.width(), h / fPicture.height());
    else
        fZoom = 1.0;
    fOffset = QPointF((w - fPicture.width() * fZoom) / 2, (h - fPicture.height() * fZoom) / 2);
    update();
}

void TThumbsbrowser_InfoPreview::SetZoom(double zoom)
{
    if (fPicture.isNull())
        return;
    const double z = std::clamp(zoom, 0.01, 32.0);
    // Zoom about the middle of the view.
    const QPointF centre(width() / 2.0, height() / 2.0);
    const QPointF onPicture = (centre - fOffset) / fZoom;
    fZoom = z;
    fFitted = false;
    fOffset = centre - onPicture * fZoom;
    ClampOffset();
    update();
}

void TThumbsbrowser_InfoPreview::ClampOffset()
{
    const double pw = fPicture.width() * fZoom;
    const double ph = fPicture.height() * fZoom;
    // A picture smaller than the view stays in its middle; a larger one cannot leave a gap.
    fOffset.setX(pw <= width() ? (width() - pw) / 2 : std::clamp(fOffset.x(), width() - pw, 0.0));
    fOffset.setY(ph <= height() ? (height() - ph) / 2
                                : std::clamp(fOffset.y(), height() - ph, 0.0));
}

void TThumbsbrowser_InfoPreview::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    if (fPicture.isNull())
        return;
    const QRectF target(fOffset, QSizeF(fPicture.width() * fZoom, fPicture.height() * fZoom));
    // The chessboard shows through transparent parts.
    constexpr int cell = 8;
    p.save();
    p.setClipRect(target);
    for (int y = int(target.top()); y < int(target.bottom()); y += cell)
        for (int x = int(target.left()); x < int(target.right()); x += cell)
            if (((x - int(target.left())) / cell + (y - int(target.top())) / cell) % 2 != 0)
                p.fillRect(x, y, cell, cell, QColor(0xE0, 0xE0, 0xE0));
    p.restore();
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.drawImage(target, fPicture);
}

void TThumbsbrowser_InfoPreview::wheelEvent(QWheelEvent* event)
{
    if (fPicture.isNull())
        return;
    const double steps = event->angleDelta().y() / 120.0;
    SetZoom(fZoom * std::pow(1.25, steps));
    event->accept();
}

void TThumbsbrowser_InfoPreview::mousePressEvent(QMouseEvent* event)
{
    fDragStart = event->position().toPoint();
    fDragOffset = fOffset;
}

void TThumbsbrowser_InfoPreview::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton) || fPicture.isNull())
        return;
    fOffset = fDragOffset + (event->position() - QPointF(fDragStart));
    ClampOffset();
    update();
}

void TThumbsbrowser_InfoPreview::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (fFitted)
        Fit();
    else
        ClampOffset();
}

// ---- Preview of the current item ----------------------------------------------------------------

void TThumbsbrowser_InfoForm::BuildPreview(QWidget* parent)
{
    PreviewArea = new QWidget(parent);
    fPreviewStack = new QStackedLayout(PreviewArea);
    fPreviewStack->setContentsMargins(0, 0, 0, 0);
    IEPreview = new TThumbsbrowser_InfoPreview(PreviewArea);
    fPreviewStack->addWidget(IEPreview);
    // Pointing into the view plays a movie, leaving it pauses.
    PreviewArea->installEventFilter(this);
}

bool TThumbsbrowser_InfoForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == PreviewArea) {
        if (event->type() == QEvent::Enter && fISVideo)
            PlayMovie();
        else if (event->type() == QEvent::Leave && fISVideo)
            PauseMovie();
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
        IEPreview->Fit();
        if (rcd.ThumbHasFullImg()) {
            ShowItemInfo();
            return;
        }
    }
    // Camera and device items show their thumb's picture; an address is not read here (the
    // loader reads local files only, and would only replace the picture with an empty one).
    if (fIsWIA || fIsWPD || fIsUrl || fFileName.isEmpty())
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
        if (fFileIO.FileName.compare(fileName, Qt::CaseInsensitive) != 0)
            (void)TB_ReadIOParams(fileName, fFileIO);
        const int own = fFiles.Rcd(idx)->ThumbOrientation();
        const int orientation = own > 0 ? own : fFileIO.Orientation;
        if (fFileIO.HasExif && orientation > 1)
            TB_ApplyExifOrientation(shown, orientation);
    }
    IEPreview->SetPicture(shown);
    IEPreview->Fit();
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
    if (!fPlayer) {
        fPlayer = new QMediaPlayer(this);
        fPlayer->setAudioOutput(new QAudioOutput(fPlayer));
        VideoView = new QVideoWidget(PreviewArea);
        fPreviewStack->addWidget(VideoView);
        fPlayer->setVideoOutput(VideoView);
        // At the end of the stream the player lets go of the movie.
        connect(fPlayer, &QMediaPlayer::mediaStatusChanged, this,
                [this](QMediaPlayer::MediaStatus status) {
                    if (status == QMediaPlayer::EndOfMedia)
                        StopMovie();
                });
    }
    if (!fMovieConnected) {
        fPlayer->setSource(QUrl::fromLocalFile(fFileName));
        fPlayer->setPosition(0);
        fMovieConnected = true;
    }
    fPreviewStack->setCurrentWidget(VideoView);
    fPlayer->play();
}

void TThumbsbrowser_InfoForm::PauseMovie()
{
    if (fPlayer && fMovieConnected)
        fPlayer->pause();
}

void TThumbsbrowser_InfoForm::StopMovie()
{
    if (!fPlayer)
        return;
    fPlayer->stop();
    if (fMovieConnected)
        fPlayer->setSource(QUrl());
    fMovieConnected = false;
    if (fPreviewStack)
        fPreviewStack->setCurrentWidget(IEPreview);
}
