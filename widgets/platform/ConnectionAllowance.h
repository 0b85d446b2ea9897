#pragma once

#include "ConnectionKeys.h"

#include <QString>
#include <functional>

// Asks before a connection string does more than connect: loads a driver
// library named by its path ("Always for this library" remembers the exact
// path), or sets a key that Clearhold does not accept for its driver, one
// question per key, naming it and its value ("Always for this key and
// value" remembers the exact text); what was answered Always before is not
// asked again. Allowed runs with what the user allowed, at once where no
// question is needed; Declined runs after a No. Throws Exception, at once,
// for what is refused whatever the user says: native code the string names
// beyond its driver, a value the driver would read as other keys, a string
// that is not made of pairs, and, where UseTransaction, a key that turns
// the driver's transactions off.
void AskConnectionAllowance(const QString& ConnectionString, bool UseTransaction,
                            std::function<void(const TConnectionAllowance& Allowance)> Allowed,
                            std::function<void()> Declined = {});
