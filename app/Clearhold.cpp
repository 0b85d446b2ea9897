#include "Exceptions.h"
#include "Main.h"

#include <QApplication>

namespace {

// Last safety net: a slot that let an exception through is reported here
// rather than ending the program.
class TApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* Receiver, QEvent* Event) override
    {
        bool Result = false;
        HandleAction([&] { Result = QApplication::notify(Receiver, Event); });
        return Result;
    }
};

} // namespace

int main(int argc, char* argv[])
{
    TApplication Application(argc, argv);
    ConfigureApplication();

    TfrmMain Main;
    Main.show();
    return Application.exec();
}
