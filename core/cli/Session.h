#pragma once

#include "Options.h"

class TADOCommand;
class TADOConnection;
class TInterruptWatch;
struct TPreparedRun;
struct TRunOptions;

// A session: the connection and the prepared run kept warm between resets.
// Commands come from standard input, one a line (run, plan, refresh, quit);
// each is answered with exactly one line of JSON on standard output,
// flushed, and nothing else is written there. The log goes to standard
// error with --verbose only. Serves until quit, the end of the input or an
// interrupt; the exit status.
int ServeSession(const TRequest& Request, const TRunOptions& Options, TADOConnection& Connection,
                 TADOCommand& Command, TInterruptWatch& Watch, TPreparedRun Prepared);
