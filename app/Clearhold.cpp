#include "Exceptions.h"
#include "Main.h"

#include <QApplication>
#include <QTimer>

namespace {

// Last safety net: a slot that let an exception through is reported here
// rather than ending the program.
class TApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* Receiver, QEvent* Event) override
    {
        try {
            return QApplication::notify(Receiver, Event);
        } catch (...) {
            ReportCurrentException();
            return false;
        }
    }
};

} // namespace

int main(int argc, char* argv[])
{
    TApplication Application(argc, argv);
    ConfigureApplication();

    TfrmMain Main;
    Main.show();
    // A project named on the command line opens once the window is up, so
    // that a failure to load it shows over the window.
    const QStringList Arguments = QCoreApplication::arguments();
    if (Arguments.size() > 1)
        QTimer::singleShot(0, &Main, [&Main, File = Arguments.at(1)] { Main.OpenProjectFile(File); });
    return Application.exec();
}
