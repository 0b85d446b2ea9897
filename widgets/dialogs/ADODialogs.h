#pragma once

#include "ConnectionAllowance.h"
#include "ConnectionKeys.h"

#include <QString>
#include <functional>
#include <memory>

// The data-access routines that show boxes and dialogs. None waits for the
// user: each shows its box or dialog modal and returns, and the answer comes
// to a continuation.

// Opens the connection-string editor for the application object, which it
// names AppName; the caption reads "AppName. ConnectionString". Closed runs
// once the editor is closed; Changed is true exactly when the user confirmed
// a string that differs from ConnectionString, and NewConnectionString is
// then the edited string, else ConnectionString.
void ConfigureConnectionString(const QString& AppName, const QString& ConnectionString,
                               std::function<void(bool Changed, const QString& NewConnectionString)> Closed);

// Opens a web address in the default browser.
void OpenURL(const QString& URL);
// Asks the desktop to open a document with its default application. The
// result is not examined: where nothing can open it, nothing is reported.
// Parameters, Directory and ShowCommand have no meaning for the desktops
// served here and are accepted for the callers' sake.
void ShellOpen(const QString& Document, const QString& Parameters, const QString& Directory, int ShowCommand);

// Asks a question in a modal box with OK and Cancel; OnOk runs after OK and
// nothing after Cancel. Details, where given, is shown as the box's
// informative text, and Detailed under its Show Details button.
void Confirm(const QString& Message, const QString& Details, const QString& Detailed, std::function<void()> OnOk);
void Confirm(const QString& Message, std::function<void()> OnOk);

