/*
 * Queues logged lines and writes them to the text view in batches. Log counts and queues; FlushLog
 * makes the view catch up, either at once or from a single-shot timer when the last flush was
 * under a frame ago. Between calls FLines equals FViewLines plus the pending lines minus FDropped,
 * and a change to one counter has to keep that sum.
 */
#include "EventLog.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

#include <algorithm>

namespace {

// The shortest time between two updates of the view, one screen frame.
constexpr qint64 FrameMilliseconds = 16;

} // namespace

void ScrollToEnd(QPlainTextEdit* View)
{
    QTextCursor Cursor = View->textCursor();
    Cursor.movePosition(QTextCursor::End);
    View->setTextCursor(Cursor);
    View->ensureCursorVisible();
    // The cursor's line can be in view with the bar one step short of its
    // end (a view whose height is not whole lines); the log follows the end.
    QScrollBar* Bar = View->verticalScrollBar();
    Bar->setValue(Bar->maximum());
}

TEventLog::TEventLog(QWidget* Parent) : QPlainTextEdit(Parent)
{
    FFlushTimer = new QTimer(this);
    FFlushTimer->setSingleShot(true);
    connect(FFlushTimer, &QTimer::timeout, this, &TEventLog::FlushLog);
}

void TEventLog::ClearLog()
{
    clear();
    FLines = 0;
    FViewLines = 0;
    FDropped = 0;
    FPending.clear();
    FFlushed.invalidate();
}

void TEventLog::StartRecording()
{
    FRecorded.clear();
    FRecording = true;
}

void TEventLog::Log(const QString& Text)
{
    // Trimmed before the new lines are added, so a new entry stays whole: 1000 lines plus an entry
    // of 100 leave 1100, and the next call drops 76.
    if (FLines > MaxLines) {
        FDropped += FLines - MaxLines;
        FLines = MaxLines;
    }
    QString Lines = Text;
    Lines.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    Lines.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const QStringList Added = Lines.split(QLatin1Char('\n'));
    if (FRecording)
        FRecorded += Added;
    FPending += Added;
    FLines += int(Added.size());

    if (!FFlushed.isValid() || FFlushed.elapsed() >= FrameMilliseconds)
        FlushLog();
    else if (!FFlushTimer->isActive())
        FFlushTimer->start(int(FrameMilliseconds));
    emit Logged();
}

void TEventLog::FlushLog()
{
    FFlushed.start();
    if (FPending.isEmpty() && FDropped == 0) {
        emit Flushed();
        return;
    }
    QTextDocument* Document = document();
    // The view holds the older lines, so it pays first: with 1500 to drop and 1000 in view, the
    // view is emptied and 500 pending lines go unseen.
    const int FromView = std::min(FDropped, FViewLines);
    if (FromView > 0) {
        QTextCursor Cursor(Document);
        // No block follows the last line to be dropped, so the selection runs to the end. One
        // empty block remains, which the first new line fills without insertBlock.
        if (FromView == FViewLines)
            Cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        else
            Cursor.setPosition(Document->findBlockByNumber(FromView).position(), QTextCursor::KeepAnchor);
        Cursor.removeSelectedText();
        FViewLines -= FromView;
    }
    const int FromPending = std::min<int>(FDropped - FromView, int(FPending.size()));
    FPending.erase(FPending.begin(), FPending.begin() + FromPending);
    FDropped = 0;

    if (!FPending.isEmpty()) {
        QTextCursor Cursor(Document);
        Cursor.movePosition(QTextCursor::End);
        if (FViewLines > 0)
            Cursor.insertBlock();
        Cursor.insertText(FPending.join(QLatin1Char('\n')));
        FViewLines += int(FPending.size());
        FPending.clear();
    }
    ScrollToEnd(this);
    emit Flushed();
}
