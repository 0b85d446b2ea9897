#include "CommandLine.h"
#include "ErrorBox.h"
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
    // Scripts and CI have no display: a run that needs no window never makes
    // the GUI application object, which would want one.
    if (WantsNoWindow(argc, argv)) {
        QCoreApplication Application(argc, argv);
        ConfigureCoreApplication();
        return RunWithoutWindow(argc, argv);
    }

    TApplication Application(argc, argv);
    ConfigureCoreApplication();
    ConfigureApplication();
    bool Ok = true;
    const QString File = WindowProjectArgument(QCoreApplication::arguments(), Ok);
    if (!Ok)
        return ecBadInput;

    TfrmMain Main;
    Main.show();
    // A project named on the command line opens once the window is up, so
    // that a failure to load it shows over the window.
    if (!File.isEmpty())
        QTimer::singleShot(0, &Main, [&Main, File] { Main.OpenProjectFile(File); });
    return Application.exec();
}
