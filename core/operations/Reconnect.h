#pragma once

#include <QList>
#include <functional>

#include "RunResult.h"

class TADOConnection;
struct TPreparedRun;
struct TRunOptions;

// What the front ends do when the connection goes while the program reads
// the catalogue or checks a run: nothing was sent yet, so the connection is
// opened again and the run prepared afresh.

// The pause before the Try-th retry (0 the first), in milliseconds: 0.1,
// 0.2, 0.4 s ... with a quarter either way, so that runs that collided do
// not collide again in step.
int RetryPause(int Try);

// Prepares the run on the open connection (PrepareRun). Where the
// connection is lost on the way, it is opened again after RetryPause and
// the preparation starts afresh, at most Retries times; Stopped ends the
// waiting early. Each failed try is appended to Attempts (outcome none,
// retried where another followed); the last failure is thrown, and the last
// attempt says whether it may pass. Returns with Retries lowered by the
// retries it took, for the run's own.
TPreparedRun PrepareRunRetrying(TADOConnection& Connection, const TRunOptions& Options, bool WithPlan, int& Retries,
                                QList<TAttemptResult>& Attempts, const std::function<bool()>& Stopped);
