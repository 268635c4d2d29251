// Corvella's entry point.

#include <QApplication>
#include <QTextStream>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Corvella"));
    QTextStream(stderr) << "Corvella: the main window is not part of this build yet.\n";
    return 0;
}
