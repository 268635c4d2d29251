// The main window's docks: the import preview and the import settings panels on the left.

#include "Main.h"

#include <QDockWidget>

void TCV_MainForm::BuildDocks()
{
    // Side frames: dockable panels on the left.
    Panel_PreviewFrame = new QDockWidget(QStringLiteral("Import Preview"), this);
    Panel_PreviewFrame->setObjectName(QStringLiteral("Panel_PreviewFrame"));
    Panel_PreviewFrame->setWidget(new QWidget(Panel_PreviewFrame));
    Panel_OptionsFrame = new QDockWidget(QStringLiteral("Import Options"), this);
    Panel_OptionsFrame->setObjectName(QStringLiteral("Panel_OptionsFrame"));
    Panel_OptionsFrame->setWidget(new QWidget(Panel_OptionsFrame));
    addDockWidget(Qt::LeftDockWidgetArea, Panel_PreviewFrame);
    addDockWidget(Qt::LeftDockWidgetArea, Panel_OptionsFrame);
    splitDockWidget(Panel_PreviewFrame, Panel_OptionsFrame, Qt::Vertical);
}

void TCV_MainForm::UpdateEmbedPanelWidth()
{
    const int width = Panel_OptionsFrame->isVisible()
        ? std::max(Panel_PreviewFrame->width(), Panel_OptionsFrame->width())
        : 320;
    resizeDocks({ Panel_PreviewFrame }, { width }, Qt::Horizontal);
}
