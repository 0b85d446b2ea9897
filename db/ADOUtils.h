#pragma once

#include <QString>

// Asks a question in a modal box with OK and Cancel; true only for OK.
bool Confirm(const QString& Message);
