#pragma once

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QStringList>

class QTimer;

// Scrolls a text view to the end of its text, whether or not it has the focus.
void ScrollToEnd(QPlainTextEdit* View);

// The event log: a text view that keeps at most 1024 lines before each new
// entry, the oldest going first. Lines are handed to the view at most once
// per screen frame: laying out and painting the view for every line would cost
// far more than a fast statement. A line held back shows within a frame even
// when no further line comes (a long statement has just started).
class TEventLog : public QPlainTextEdit {
    Q_OBJECT
public:
    // Maximum number of lines the log keeps before each new entry.
    static constexpr int MaxLines = 1024;

    explicit TEventLog(QWidget* Parent = nullptr);

    // Adds the text's lines (CR LF, CR and LF each end one).
    void Log(const QString& Text);
    void ClearLog();
    // Brings the view up to the log now: drops the lines that fell off the
    // top, appends the pending ones and scrolls to the end.
    void FlushLog();

    // While recording, every line logged is also kept without the bound:
    // the whole log of a run, for saving.
    void StartRecording();
    void StopRecording() { FRecording = false; }
    const QStringList& Recorded() const { return FRecorded; }

signals:
    // The view has been brought up to date.
    void Flushed();
    // A line was added to the log (the view may show it later).
    void Logged();

private:
    // The lines the log holds, how many of them the view shows, lines
    // waiting for the next view update, and lines still to be dropped from
    // the top of the view and the pending lines.
    int FLines = 0;
    int FViewLines = 0;
    int FDropped = 0;
    QStringList FPending;
    QElapsedTimer FFlushed;
    QTimer* FFlushTimer = nullptr;
    bool FRecording = false;
    QStringList FRecorded;
};
