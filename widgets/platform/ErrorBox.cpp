/*
 * Carries a thrown exception to an error box: HandleAction catches whatever the action throws,
 * ReportCurrentException rethrows it to choose a text by type, and ShowException opens the box.
 */
#include "ErrorBox.h"

#include "Exceptions.h"
#include "ModalDialog.h"

#include <QApplication>

void ShowException(const QString& Message)
{
    ShowMessageBox(QMessageBox::Critical, QApplication::applicationName(), ExceptionDisplayText(Message),
                   QApplication::activeWindow());
}

void ReportCurrentException()
{
    try {
        // Rethrows the exception being handled so the clauses below can match its type; with none,
        // it would call std::terminate.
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
