// The main window's filter choice with its advanced filter window, and the custom formats
// command of the Tools menu.

#include "Main.h"

#include "CV_GlobalObjects.h"
#include "TForm_AddCustomFormats.h"
#include "TForm_CustomFilter.h"

#include "CV_Utils.h"
#include "KVRComps_ThumbsBrowser.h"

#include <QAction>
#include <QComboBox>
#include <QMenu>

void TCV_MainForm::BuildFilterFormatsCommands(QMenu* tools)
{
    ComboBox_Filter->setToolTip(QStringLiteral("Change Filter to show only certain file types"));
    // The order is fixed: ComboBox_FilterClick turns the index straight into the filter type, so
    // entry 6, the advanced filter, must be sc_FilterCustom.
    ComboBox_Filter->addItems({ QStringLiteral("Filter Off"), QStringLiteral("Standard Formats"),
                                QStringLiteral("Custom Formats"), QStringLiteral("RAW"),
                                QStringLiteral("Non RAW"), QStringLiteral("Movies"),
                                QStringLiteral("Advanced Filter..") });
    static_assert(sc_FilterCustom == 6, "the filter choice lists every filter type in order");
    FitComboToTexts(ComboBox_Filter);
    // activated comes only from the user's choice, also when the same entry is picked again.
    // Setting the index in code does not call the handler.
    connect(ComboBox_Filter, &QComboBox::activated, this,
            [this](int index) { ComboBox_FilterClick(index); });

    MenuItem_CustomFormats = tools->addAction(QStringLiteral("Custom Formats.."));
    MenuItem_CustomFormats->setObjectName(QStringLiteral("MenuItem_CustomFormats"));
    connect(MenuItem_CustomFormats, &QAction::triggered, this,
            [this] { MenuItem_CustomFormatsClick(); });
}

void TCV_MainForm::ComboBox_FilterClick(int index)
{
    TCV_Observer* o = gObserver.get();
    if (!o)
        return;
    // The list already shows the new choice, so leaving without setting it back would show a
    // filter that is not applied.
    if (m_busy.IsBusy()) {
        UpdateFilterStatus(); // the list shows the filter still in effect
        return;
    }
    // A reference: the assignments below change the observer's own filter, before the advanced
    // filter window opens on that observer.
    TCV_SearchCompareFilter& filter = o->SearchCompareFilter();
    filter.FilterType
        = Platform::EnumFromOrdinal<TCV_SearchCompareFilter_Type>(index, scFilter_None);
    // Leaving the window without accepting turns filtering off; the filter used before does not
    // come back.
    if (filter.FilterType == sc_FilterCustom) {
        TForm_CustomFilter form(*o, this);
        ApplySkinColors(&form);
        if (RunModal(form) != QDialog::Accepted)
            filter.FilterType = scFilter_None;
    }
    // Runs after the window, since the type may have fallen back to scFilter_None.
    UpdateFilterStatus();
    o->GenerateThumbsFilterEvent();
    o->GenerateThumbsChangeEvent();
}

void TCV_MainForm::MenuItem_CustomFormatsClick()
{
    TCV_Observer* o = gObserver.get();
    if (!o || m_busy.IsBusy())
        return;
    TForm_AddCustomFormats form(*o, this);
    if (RunModal(form) != QDialog::Accepted)
        return;
    // The formats are applied before browsing again, so the new listing is made with them.
    ApplyCustomFormats();
    BrowseSource(false, 2, false);
}
