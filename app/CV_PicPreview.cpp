// The picture preview window: its controls, showing a file, the full-picture load, navigation,
// zoom, the movie and its saved layout.

#include "CV_PicPreview.h"

#include "CV_GlobalObjects.h"
#include "CV_GlobalVars.h"
#include "CV_Observer_Types.h"
#include "KVRComps_ThumbsBrowser.h"
#include "KVRComps_ThumbsBrowser_Const.h"
#include "KVRComps_ThumbsBrowser_DeviceItems.h"
#include "KVRComps_ThumbsBrowser_utils.h"

#include "MoviePlayer.h"
#include "Paths.h"
#include "PictureView.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QStackedWidget>
#include <QStatusBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

// ---- Navigation ---------------------------------------------------------------------------------

TCV_PicPreview_Navigation PicPreviewNavigation(const TThumbsBrowser* view,
                                               TCV_PicPreview_BrowseMode mode, int browseIndex)
{
    // Without a view the record goes back as constructed, before the index or the mode is looked
    // at.
    TCV_PicPreview_Navigation nav;
    if (!view)
        return nav;
    if (mode == bm_Selected) {
        // In this mode s is a place in the selection while browseIndex stays an index into the
        // whole view. With three thumbs selected and s = 1 both buttons are on; s = 0 turns
        // Previous off, and s = 2 turns Next off because 2 < 2 is false.
        const int s = view->GetSelectedThumbIdxfromThumbIdx(browseIndex);
        nav.prevEnabled = s > 0 && view->SelectedCount() > 0;
        nav.nextEnabled = s < view->SelectedCount() - 1;
        nav.label = QStringLiteral("[Selected] - File Nr. ");
    } else {
        // An index of -1, set when the file has no thumb in the view, turns Previous off but
        // leaves Next on as long as the view holds a thumb, so Next then leads to thumb 0.
        nav.prevEnabled = browseIndex > 0 && view->ThumbsCount() > 0;
        nav.nextEnabled = browseIndex < view->ThumbsCount() - 1;
        nav.label = QStringLiteral("[All Files] - File Nr. ");
    }
    // The number is the place in the whole view, counted from 1, in both modes: selecting thumbs
    // 2, 5 and 9 and stepping through them shows 3, 6 and 10. An index of -1 shows as 0.
    nav.label += QString::number(browseIndex + 1);
    return nav;
}

int PicPreviewStepTarget(const TThumbsBrowser* view, TCV_PicPreview_BrowseMode mode,
                         int browseIndex, int direction)
{
    // The step asks the same function that sets the buttons, so the two cannot disagree about
    // whether a neighbour exists. -1 means that there is no step to take.
    const TCV_PicPreview_Navigation nav = PicPreviewNavigation(view, mode, browseIndex);
    if (!(direction < 0 ? nav.prevEnabled : nav.nextEnabled))
        return -1;
    if (mode == bm_Selected) {
        // The step is made within the selection and then turned back into a view index. If the
        // selection holds thumbs 2, 5 and 9 in that order, browseIndex 5 is s = 1, one step
        // forward is s = 2, and the result is 9.
        const int s = view->GetSelectedThumbIdxfromThumbIdx(browseIndex) + (direction < 0 ? -1 : 1);
        return view->GetThumbIdx(view->GetSelected(s));
    }
    // Thumbs that went since the index was taken: back from past the end is the last one.
    return std::min(browseIndex + (direction < 0 ? -1 : 1), view->ThumbsCount() - 1);
}

// ---- The window ---------------------------------------------------------------------------------

TCV_PicPreview_Form::TCV_PicPreview_Form(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("TCV_PicPreview_Form"));
    setWindowTitle(QStringLiteral("Picture Preview"));
    // The controls must exist before anything below runs: UpdateNavigation writes to the buttons
    // and the label, and a resize event calls Fit on the picture view.
    BuildControls();
    resize(397, 348);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    UpdateNavigation();
    // Comes last so that saved bounds replace the default size and the centred position set above;
    // without usable bounds those defaults stay.
    Env_RestoreForm();
}

TCV_PicPreview_Form::~TCV_PicPreview_Form()
{
    // Nothing of a load or a movie may reach the window from here on.
    StopLoad();
    // A device read still waiting further up the call stack tests this token when it returns, and
    // so leaves without touching a member of the destroyed window.
    fAlive.Reset();
    if (MoviePlayer1) {
        // The handlers go before Stop, because both call ShowPictureView on this window. The
        // player is a child widget and is only destroyed after this body, by the base class.
        MoviePlayer1->OnEnded = nullptr;
        MoviePlayer1->OnError = nullptr;
        MoviePlayer1->Stop();
    }
}

void TCV_PicPreview_Form::BuildControls()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Top bar: navigation on the left, Edit, Fit and 1:1 on the right.
    auto* top = new QHBoxLayout;
    top->setContentsMargins(2, 2, 2, 2);
    button_BrowsePrev = new QToolButton(this);
    button_BrowsePrev->setObjectName(QStringLiteral("button_BrowsePrev"));
    button_BrowsePrev->setText(QStringLiteral("<"));
    button_BrowsePrev->setToolTip(QStringLiteral("Show Previous Image"));
    button_BrowseNext = new QToolButton(this);
    button_BrowseNext->setObjectName(QStringLiteral("button_BrowseNext"));
    button_BrowseNext->setText(QStringLiteral(">"));
    button_BrowseNext->setToolTip(QStringLiteral("Show Next Image"));
    Label_BrowseMode = new QLabel(this);
    Label_BrowseMode->setObjectName(QStringLiteral("Label_BrowseMode"));
    Button_Edit = new QPushButton(QStringLiteral("Edit"), this);
    Button_Edit->setObjectName(QStringLiteral("Button_Edit"));
    Button_Edit->setToolTip(QStringLiteral("Launch Predefined Image Edito for this picture type"));
    BitBtn1 = new QPushButton(QStringLiteral("Fit"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setToolTip(QStringLiteral("Fit the Size of the Image to the Window"));
    BitBtn2 = new QPushButton(QStringLiteral("1:1"), this);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    BitBtn2->setToolTip(QStringLiteral("Show the Image in Actual Size"));
    top->addWidget(button_BrowsePrev);
    top->addWidget(button_BrowseNext);
    top->addWidget(Label_BrowseMode);
    top->addStretch(1);
    top->addWidget(Button_Edit);
    top->addWidget(BitBtn1);
    top->addWidget(BitBtn2);
    layout->addLayout(top);

    // The view: the picture, or the player while a movie plays.
    Panel_View = new QStackedWidget(this);
    Panel_View->setObjectName(QStringLiteral("Panel_View"));
    ImageEnView1 = new Platform::PictureView(Panel_View);
    ImageEnView1->setObjectName(QStringLiteral("ImageEnView1"));
    MoviePlayer1 = new Platform::MoviePlayer(Panel_View);
    MoviePlayer1->setObjectName(QStringLiteral("MoviePlayer1"));
    Panel_View->addWidget(ImageEnView1);
    Panel_View->addWidget(MoviePlayer1);
    // The filter sits on the stack and not on one of its pages, so the mouse handlers follow the
    // whole area whichever page is in front.
    Panel_View->installEventFilter(this);
    layout->addWidget(Panel_View, 1);

    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setFixedHeight(7);
    ProgressBar1->setTextVisible(false);
    // The load reports percentages, which go into the bar unscaled.
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    layout->addWidget(ProgressBar1);
    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setSizeGripEnabled(false);
    layout->addWidget(StatusBar1);

    connect(button_BrowsePrev, &QToolButton::clicked, this, [this] { button_BrowsePrevClick(); });
    connect(button_BrowseNext, &QToolButton::clicked, this, [this] { button_BrowseNextClick(); });
    connect(Button_Edit, &QPushButton::clicked, this, [this] { Button_EditClick(); });
    connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
    connect(BitBtn2, &QPushButton::clicked, this, [this] { BitBtn2Click(); });
    ImageEnView1->OnViewChange = [this](Platform::PictureView*) { ImageEnView1ViewChange(); };
    // At the end of the stream the player has disconnected: the picture comes back.
    MoviePlayer1->OnEnded = [this](Platform::MoviePlayer*) { ShowPictureView(); };
    MoviePlayer1->OnError
        = [this](Platform::MoviePlayer*, const QString&) { ShowPictureView(); };
}

TThumbEx* TCV_PicPreview_Form::Thumb() const
{
    // The window keeps the thumb's id and no pointer, since the view may drop the thumb between
    // two events. Callers look it up afresh each time and must expect null.
    if (!fThumbsBrowser || fThumbID.isNull())
        return nullptr;
    return fThumbsBrowser->ThumbByUniqueID(fThumbID);
}

// ---- Showing a file -----------------------------------------------------------------------------

void TCV_PicPreview_Form::MakePreview(const QString& theFilename,
                                      TThumbsBrowser* theThumbsBrowser, bool bSetBrowseIndex)
{
    // 1. The view and the file.
    if (!theThumbsBrowser)
        return;
    fThumbsBrowser = theThumbsBrowser;
    ffilename = theFilename;
    // 2. The thumb: the last clicked one when it is that file, else the view's thumb of the file.
    TThumbEx* thumb = theThumbsBrowser->LastClickedThumb();
    if (!thumb || thumb->SourceFileName() != theFilename)
        thumb = theThumbsBrowser->Thumbat(theFilename);
    // A null id stands for a file without a thumb; Thumb() then returns null without searching the
    // view.
    fThumbID = thumb ? thumb->UniqueID() : QUuid();
    // 3.
    fIsVideo = TB_IsMovieExt(Platform::ExtractFileExt(theFilename));
    // 4. Browse index and mode.
    if (bSetBrowseIndex) {
        // Only a call that starts browsing sets index and mode: two or more selected thumbs mean
        // stepping through the selection, none or one means all files. ShowFromView passes false,
        // so a step keeps the mode it began in.
        fBrowseIndex = thumb ? theThumbsBrowser->GetThumbIdx(thumb) : -1;
        fBrowseMode = theThumbsBrowser->SelectedCount() < 2 ? bm_All : bm_Selected;
        UpdateNavigation();
    }
    // 5. What was shown goes.
    StopMovie();
    // Movie and load are stopped before the view is cleared, so that no late picture of the
    // previous file fills it again. StopLoad also changes the ticket, which makes a device read
    // under way out of date.
    StopLoad();
    ImageEnView1->Clear();
    fLoadError.clear();
    // Reset here, or the next full picture could keep the zoom chosen for the previous file.
    fStandInShown = false;
    UpdateStatusText();

    // Without a thumb the kind falls back to st_General, and the path alone decides whether the
    // file is on a device.
    const TTB_SourceType kind = thumb ? thumb->SourceType() : st_General;
    const bool camera = kind == st_WIA || TB_IsWIAPath(theFilename);
    const bool device = kind == st_WPDFile || TB_IsWPDPath(theFilename);
    ProgressBar1->setValue(0);
    if (camera || device) {
        // 6., 7. The item's file is read from its device into the view; a read that fails
        // leaves the view empty.
        Button_Edit->setEnabled(false);
        // The window has to be visible before the read starts, because ReadDevicePicture drops its
        // picture when it finds the window hidden.
        if (isHidden())
            show();
        UpdateNavigation();
        UpdateStatusText();
        update();
        if (TB_IsDeviceThumb(thumb))
            ReadDevicePicture();
        return;
    }
    // 8. A file of the disk.
    Button_Edit->setEnabled(true);
    // A file that no longer exists starts no load: the window still opens, with the name in the
    // status bar and an empty view.
    if (QFileInfo(theFilename).isFile())
        StartLoad();
    if (isHidden())
        show();
}

void TCV_PicPreview_Form::ReadDevicePicture()
{
    // One read at a time: a picture asked for meanwhile is read when the running one has ended.
    if (fDeviceReading) {
        // Reached when the user steps on while a read is running, since the window keeps serving
        // events. Only a flag is kept, not a queue: after three quick steps just the item shown at
        // the end is read.
        fDeviceReadAgain = true;
        return;
    }
    const TThumbEx* thumb = Thumb();
    if (!TB_IsDeviceThumb(thumb))
        return;
    // The read runs on a worker while the window serves its events (a phone may take seconds):
    // nothing of the window or the thumb is held across it but ids and copies.
    const TTB_DeviceItem item = TB_DeviceItemOf(thumb);
    const QString name = TB_DeviceItemFileName(thumb);
    // StopLoad raises fShowTicket for every new file and on closing. If 7 is taken here and the
    // user steps on, the member is 8 when the read returns, and the picture is dropped.
    const quint64 ticket = fShowTicket;
    const Platform::AliveToken alive = fAlive.Token();
    QImage picture;
    QString error;
    fDeviceReading = true;
    fLoading = true;
    picture = TB_ReadDeviceItemPictureBusy(item, name, error);
    // Must stay the first thing after the read: the window may have been destroyed while events
    // were served, and only locals may be used until this test has passed.
    if (!alive.IsAlive())
        return; // the window went meanwhile
    fDeviceReading = false;
    fLoading = false;
    // The flag is taken and cleared in one step, so that the repeated read below starts clean and
    // can be asked to repeat in its turn.
    const bool again = std::exchange(fDeviceReadAgain, false);
    // Closed or moved on meanwhile: the picture is dropped (and the item now shown is read).
    if (ticket != fShowTicket || isHidden()) {
        // The new call looks up the current thumb and takes a new ticket. If the window has moved
        // on to a disk file meanwhile, it returns at its device test.
        if (again && !isHidden())
            ReadDevicePicture();
        return;
    }
    const int orientation = UprightOrientation();
    if (!picture.isNull() && orientation > 1)
        TB_ApplyExifOrientation(picture, orientation);
    // An error is kept only when there is no picture, so a successful read also clears an older
    // message.
    fLoadError = picture.isNull() ? error : QString();
    if (!picture.isNull())
        ImageEnView1->SetPicture(picture);
    UpdateStatusText();
    ImageEnView1->Fit();
}

void TCV_PicPreview_Form::StartLoad()
{
    fLoader = TThumbsBrowser_LoadPicThread::Create();
    TThumbsBrowser_LoadPicThread* loader = fLoader.get();
    // The token ties the loader's events to the life of this window, as the destructor resets it.
    loader->SetReceiver(fAlive.Token());
    loader->SetViewSize(ImageEnView1->size());
    loader->threadStandInEvent
        = [this](const QImage& picture, const QString& name, const QSize& fullSize) {
              Handle_StandIn(picture, name, fullSize);
          };
    loader->threadTerminatedEvent = [this, loader](const QImage& picture, const QString& name) {
        Handle_LoadFinished(picture, name, loader->LoadError());
    };
    loader->threadProgressEvent
        = [this](TThumbsBrowser_LoadPicThread*, int percentage) { Handle_LoadProgress(percentage); };
    // A launch that is refused leaves neither a loader nor the loading mark behind.
    fLoading = loader->Launch(ffilename);
    if (!fLoading)
        fLoader.reset();
}

void TCV_PicPreview_Form::StopLoad()
{
    // A device read under way is dropped when it ends.
    ++fShowTicket;
    // Abort comes before the loader is let go. The method may be called with nothing running, as
    // closing and each new preview do.
    if (fLoader)
        fLoader->Abort();
    fLoader.reset();
    fLoading = false;
}

int TCV_PicPreview_Form::UprightOrientation() const
{
    const TThumbEx* thumb = Thumb();
    if (!thumb || !fThumbsBrowser || !thumb->SourceHasExif())
        return 1;
    const TThumbsbrowser_MetaData_Options* options = fThumbsBrowser->MetaData_Options();
    if (!options || !options->UseExifOrientationForThumbs())
        return 1;
    return thumb->SourceExif_Orientation();
}

void TCV_PicPreview_Form::Handle_StandIn(const QImage& picture, const QString& thefilename,
                                         const QSize& fullSize)
{
    if (thefilename != ffilename || !Thumb())
        return;
    QImage upright = picture;
    QSize size = fullSize;
    // Exif orientations 5 to 8 include a quarter turn, so the announced full size must swap its
    // sides with the picture: 4000 x 3000 becomes 3000 x 4000. Otherwise Handle_LoadFinished would
    // find a different size and lose the user's zoom.
    const int orientation = UprightOrientation();
    if (orientation > 1) {
        TB_ApplyExifOrientation(upright, orientation);
        if (orientation >= 5)
            size.transpose();
    }
    ImageEnView1->SetPicture(upright, size);
    ImageEnView1->Fit();
    fStandInShown = true;
    UpdateStatusText();
}

void TCV_PicPreview_Form::Handle_LoadFinished(const QImage& picture, const QString& thefilename,
                                              const QString& error)
{
    // The load has ended whatever becomes of its picture.
    fLoader.reset();
    fLoading = false;
    ProgressBar1->setValue(0);
    // The bar and the loading state are already reset at this point, so a result that is not
    // wanted only refreshes the navigation.
    if (thefilename != ffilename || !Thumb()) {
        UpdateNavigation();
        return;
    }
    QImage upright = picture;
    const int orientation = UprightOrientation();
    if (orientation > 1)
        TB_ApplyExifOrientation(upright, orientation);
    // The full picture takes the stand-in's place at the zoom the user may have chosen meanwhile.
    const bool keepZoom = fStandInShown && upright.size() == ImageEnView1->FullSize();
    fLoadError = upright.isNull() ? error : QString();
    if (upright.isNull())
        ImageEnView1->Clear();
    else
        ImageEnView1->SetPicture(upright);
    if (!keepZoom)
        ImageEnView1->Fit();
    fStandInShown = false;
    UpdateNavigation();
    UpdateStatusText();
}

void TCV_PicPreview_Form::Handle_LoadProgress(int percentage)
{
    ProgressBar1->setValue(percentage);
}

// ---- Status text and navigation -----------------------------------------------------------------

QString TCV_PicPreview_Form::StatusText() const
{
    QString text = QStringLiteral("Preview: ") + Platform::ExtractFileName(ffilename)
        + QStringLiteral("  Zoom: ") + QString::number(TB_Round(ImageEnView1->Zoom()))
        + QStringLiteral("%");
    // A load error follows the zoom, as in "Preview: a.jpg  Zoom: 100%  " and then the message.
    if (!fLoadError.isEmpty())
        text += QStringLiteral("  ") + fLoadError;
    return text;
}

void TCV_PicPreview_Form::UpdateStatusText()
{
    StatusBar1->showMessage(StatusText());
}

void TCV_PicPreview_Form::ImageEnView1ViewChange()
{
    UpdateStatusText();
}

void TCV_PicPreview_Form::UpdateNavigation()
{
    // Buttons and label come from one record, taken from the view as it is now, so thumbs added or
    // removed since are counted.
    const TCV_PicPreview_Navigation nav
        = PicPreviewNavigation(fThumbsBrowser, fBrowseMode, fBrowseIndex);
    button_BrowsePrev->setEnabled(nav.prevEnabled);
    button_BrowseNext->setEnabled(nav.nextEnabled);
    Label_BrowseMode->setText(nav.label);
}

void TCV_PicPreview_Form::ShowFromView(int visibleIdx)
{
    TThumbsBrowser* view = fThumbsBrowser;
    const TThumbEx* thumb = view ? view->Thumbat(visibleIdx) : nullptr;
    if (!thumb)
        return;
    // Set before MakePreview, which for device items refreshes the navigation before the read
    // begins and would otherwise show the old number.
    fBrowseIndex = visibleIdx;
    MakePreview(thumb->SourceFileName(), view, false);
    // Needed because MakePreview, told to keep the index, does not refresh the navigation for a
    // disk file.
    UpdateNavigation();
}

void TCV_PicPreview_Form::button_BrowsePrevClick()
{
    ShowFromView(PicPreviewStepTarget(fThumbsBrowser, fBrowseMode, fBrowseIndex, -1));
}

void TCV_PicPreview_Form::button_BrowseNextClick()
{
    ShowFromView(PicPreviewStepTarget(fThumbsBrowser, fBrowseMode, fBrowseIndex, 1));
}

// ---- Zoom and Edit ------------------------------------------------------------------------------

void TCV_PicPreview_Form::BitBtn1Click()
{
    ImageEnView1->Fit();
}

void TCV_PicPreview_Form::BitBtn2Click()
{
    ImageEnView1->SetZoom(100);
}

void TCV_PicPreview_Form::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Each resize fits the picture again, which replaces a zoom the user had chosen.
    ImageEnView1->Fit();
}

void TCV_PicPreview_Form::Button_EditClick()
{
    if (ffilename.isEmpty())
        return;
    // OpenWithProgram is an optional hook: when set it gets the file, otherwise the shell opens
    // it.
    if (OpenWithProgram)
        OpenWithProgram(ffilename);
    else
        ShellOpenNormal(ffilename);
}

// ---- Movie --------------------------------------------------------------------------------------

bool TCV_PicPreview_Form::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Panel_View) {
        if (event->type() == QEvent::Enter)
            ImageEnView1MouseEnter();
        else if (event->type() == QEvent::Leave)
            ImageEnView1MouseLeave();
    }
    // Enter and Leave are only observed; the event goes on to the base class, so the stack still
    // handles it.
    return QWidget::eventFilter(watched, event);
}

void TCV_PicPreview_Form::ImageEnView1MouseEnter()
{
    // Only a movie that exists as a disk file plays on hover; one shown from a device path does
    // not.
    if (!fIsVideo || !QFileInfo(ffilename).isFile())
        return;
    // Coming back to the same movie resumes it where the mouse left it. A different file, or a
    // Resume that returns false, starts with Play.
    if (MoviePlayer1->File() != ffilename || !MoviePlayer1->Resume())
        MoviePlayer1->Play(ffilename);
    Panel_View->setCurrentWidget(MoviePlayer1);
}

void TCV_PicPreview_Form::ImageEnView1MouseLeave()
{
    // Pausing leaves the player in front with its file; the picture returns when the movie ends,
    // fails or is stopped.
    if (fIsVideo)
        MoviePlayer1->Pause();
}

void TCV_PicPreview_Form::StopMovie()
{
    MoviePlayer1->Stop();
    ShowPictureView();
}

void TCV_PicPreview_Form::ShowPictureView()
{
    Panel_View->setCurrentWidget(ImageEnView1);
}

// ---- Closing and the saved layout ---------------------------------------------------------------

void TCV_PicPreview_Form::FormClose()
{
    StopMovie();
    // Closing only hides the window, so a load must be ended here; the changed ticket also
    // discards a device read that finishes later.
    StopLoad();
    Env_SaveForm();
}

void TCV_PicPreview_Form::closeEvent(QCloseEvent* event)
{
    FormClose();
    event->accept(); // hidden, not destroyed
}

void TCV_PicPreview_Form::Env_SaveForm()
{
    if (!gObserver)
        return;
    // geometry() leaves out the window frame, just as setGeometry in Env_RestoreForm does, so the
    // window does not creep with each save and restore.
    gObserver->PicturePreviewLayout().StoreBounds(geometry());
}

void TCV_PicPreview_Form::Env_RestoreForm()
{
    if (!gObserver)
        return;
    const TCV_FormLayout& layout = gObserver->PicturePreviewLayout();
    // Bounds that do not fit the screen, for instance after a monitor was removed, are ignored and
    // the window keeps its present place.
    if (layout.BoundsFitScreen())
        setGeometry(layout.left, layout.top, layout.width, layout.height);
}
