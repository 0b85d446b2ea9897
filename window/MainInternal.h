#pragma once

#include "BatchRun.h"
#include "Main.h"
#include "PreparedRun.h"
#include "RunOptions.h"

#include <QString>

#include <mutex>

// What the main window's units share among themselves.

// A finding's or refusal's text in the window's words: its commands and
// check boxes where the text names a run's settings.
QString InWords(const QString& Text);

// A run as the user asked for it, prepared, and where it will run, for its
// confirmation.
struct TfrmMain::TRunRequest {
    TRunOptions Options;
    TPreparedRun Prepared;
    QString Details;
};

// The window's hold on the run that goes on on the session's thread: Stop
// may come before the run object exists, or after it is gone.
struct TfrmMain::TRunControl {
    std::mutex Lock;
    TBatchRun* Run = nullptr;
    bool StopAsked = false;

    void Attach(TBatchRun* ARun)
    {
        const std::lock_guard<std::mutex> Guard(Lock);
        Run = ARun;
        if (Run && StopAsked)
            Run->Stop();
    }
    void Stop()
    {
        const std::lock_guard<std::mutex> Guard(Lock);
        StopAsked = true;
        if (Run)
            Run->Stop();
    }
    void CancelAgain()
    {
        const std::lock_guard<std::mutex> Guard(Lock);
        if (Run)
            Run->CancelAgain();
    }
};

