// CV_slotkeeper's entry point.

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream(stderr) << "CV_slotkeeper: the drive watcher is not part of this build yet.\n";
    return 0;
}
