#pragma once

#include <QDialog>
#include <functional>

#include "BatchPlan.h"

class QLabel;
class QListWidget;
class QProcess;
class QPushButton;
class QTabWidget;
class QTreeWidget;

// What a run would do, shown before it runs: the findings above, the tables
// in run order with their rows and statements, and a summary. The rows fill
// in as they are counted; Cancel stops the counting, and the dialog stays
// with what was counted.
class TfrmBatchPreview : public QDialog {
    Q_OBJECT
public:
    explicit TfrmBatchPreview(QWidget* Parent = nullptr);
    ~TfrmBatchPreview() override;

    // Says the findings in the front end's words (Worded), as set before the
    // plan shows.
    std::function<QString(const QString&)> FindingWords;
    // Shows a plan whose rows are not counted yet.
    void ShowPlan(const TBatchPlan& Plan);
    // Shows the counts gathered so far (the same tables as ShowPlan's).
    void ShowCounts(const TBatchPlan& Plan);
    // The counting has ended, all counted or stopped.
    void CountingEnded(bool Complete);
    // The plan as a Graphviz graph (PlanGraph), drawn in the Graph tab where
    // the dot program is installed.
    void ShowGraph(const QString& Dot);
    // The plan as text, as Copy puts it on the clipboard.
    QString PlanText() const;
    // Whether the user asked to stop counting (Cancel, or closing the dialog).
    bool CountingCancelled() const { return FCancelled; }

signals:
    // Cancel, or closing the dialog, while the rows were being counted.
    void CountingCancelRequested();
    // Run: the dialog closes, and the run goes as the Run button starts it.
    void RunRequested();

protected:
    void reject() override;

private:
    void ShowFindings(const TBatchPlan& Plan);

    QLabel* FSummary = nullptr;
    QListWidget* FFindings = nullptr;
    QTreeWidget* FTables = nullptr;
    QPushButton* FButton = nullptr;
    QTabWidget* FTabs = nullptr;
    QLabel* FGraph = nullptr;
    QProcess* FDot = nullptr;
    bool FCounting = true;
    bool FCancelled = false;
};
