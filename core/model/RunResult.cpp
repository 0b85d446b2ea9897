/*
 * Defines the log line that tells of a lost commit.
 */
#include "RunResult.h"

const char* const CommitOutcomeUnknownLine = "*** Connection lost during commit: the outcome is unknown";

