#include "ErrorBox.h"

#include "Exceptions.h"

#include <QApplication>
#include <QMessageBox>

void ShowException(const QString& Message)
{
    QMessageBox box(QMessageBox::Critical, QApplication::applicationName(),
                    ExceptionDisplayText(Message), QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
}

void ReportCurrentException()
{
    try {
        throw;
    } catch (const EAbort&) {
    } catch (const Exception& E) {
        ShowException(E.Message());
    } catch (const std::bad_alloc&) {
        ShowException(QStringLiteral("Out of memory"));
    } catch (const std::exception& E) {
        ShowException(QString::fromLocal8Bit(E.what()));
    } catch (...) {
        ShowException(QStringLiteral("Unexpected failure"));
    }
}

void HandleAction(const std::function<void()>& Action)
{
    try {
        Action();
    } catch (...) {
        ReportCurrentException();
    }
}
