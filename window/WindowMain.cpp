// The window's half of the program, built as a module that the program body
// loads only when a window is wanted: a run without a window then loads none
// of the GUI libraries, and starts in half the time.
#include "DatabaseSession.h"
#include "ErrorBox.h"
#include "Main.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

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

// The project file named for the window, empty for none; false for anything
// else on the command line (Qt's own options are gone by now).
bool WindowProjectArgument(QString& FileName)
{
    QCommandLineParser Parser;
    Parser.addPositionalArgument(QStringLiteral("project"), QStringLiteral("The project file (.clh)."));
    QString Error;
    // Named as written, in the command line's words: the window takes no
    // option of its own.
    for (const QString& Word : QCoreApplication::arguments().mid(1)) {
        if (Word == QLatin1String("--"))
            break;
        if (Word.size() > 1 && Word.startsWith(QLatin1Char('-'))) {
            Error = QStringLiteral("unknown option '%1'").arg(Word.section(QLatin1Char('='), 0, 0));
            break;
        }
    }
    if (Error.isEmpty()) {
        if (!Parser.parse(QCoreApplication::arguments()))
            Error = Parser.errorText();
        else if (Parser.positionalArguments().size() > 1)
            Error = QStringLiteral("only one project file can be opened");
    }
    if (!Error.isEmpty()) {
        std::fprintf(stderr, "clearhold: %s\nTry 'clearhold --help'.\n", qPrintable(Error));
        return false;
    }
    FileName = Parser.positionalArguments().value(0);
    return true;
}

} // namespace

extern "C" Q_DECL_EXPORT int ClearholdWindowMain(int& argc, char** argv, const char* Version)
{
    TApplication Application(argc, argv);
    QCoreApplication::setApplicationVersion(QString::fromUtf8(Version));
    ConfigureApplication();
    QString File;
    if (!WindowProjectArgument(File))
        return 2;

    TfrmMain Main;
    Main.show();
    // A project named on the command line opens once the window is up, so
    // that a failure to load it shows over the window.
    if (!File.isEmpty())
        QTimer::singleShot(0, &Main, [&Main, File] { Main.OpenProjectFile(File); });
    const int Status = Application.exec();
    // A login given up on may still wait in its driver. The window is gone
    // and everything is saved, so the program ends now rather than wait for
    // it, without the teardown that such a thread could wake up into.
    if (TDatabaseSession::AbandonedJobsRunning()) {
        std::fflush(nullptr);
        std::_Exit(Status);
    }
    return Status;
}
