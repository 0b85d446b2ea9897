#pragma once

#include <QString>
#include <functional>

// How the window shows failures: a critical box titled with the
// application's name. Widget-free code raises the types of Exceptions.h and
// leaves the showing to whoever began the action.

// Shows a failure in a critical box titled with the application's name,
// modal, without waiting for the user to close it.
void ShowException(const QString& Message);

// Shows the exception being handled (call it from a catch block); a silent
// stop shows nothing.
void ReportCurrentException();

// Runs one user action and reports whatever it throws. Every slot that starts
// a user action goes through here, so that no exception ever reaches Qt's
// event dispatch (the GUI libraries have no unwind tables).
void HandleAction(const std::function<void()>& Action);
