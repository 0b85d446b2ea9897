/*
 * Shows a batch plan in a dialog and follows the counting of its rows, which is done elsewhere.
 * ShowPlan builds one tree row per table, ShowCounts then rewrites the row counts by position, and
 * both rebuild the findings list. CountingEnded must come last: it clears FCounting, the flag by
 * which reject decides whether to ask for the counting to stop or to close the dialog.
 */
#include "BatchPreview.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// The order must match the header labels and the texts given to each tree item in ShowPlan.
enum { RowsColumn, TableColumn, StatementColumn };

// A missing table says so whatever its count. A negative count means not counted yet and shows an
// ellipsis; 1234567 shows as 1,234,567 whatever the system's locale.
QString RowsText(const TPlanTable& Table)
{
    if (!Table.Exists)
        return QStringLiteral("missing");
    return Table.Rows < 0 ? QStringLiteral("\u2026") : QLocale(QLocale::English).toString(Table.Rows);
}

// One line per table: a statement of several lines is joined.
QString OneLine(QString Statement)
{
    Statement = Statement.trimmed();
    // The pair goes first so that a Windows line end becomes one space; replacing the single
    // characters first would leave two.
    Statement.replace(QLatin1String("\r\n"), QLatin1String(" "));
    Statement.replace(QLatin1Char('\r'), QLatin1Char(' '));
    Statement.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return Statement;
}

} // namespace

TfrmBatchPreview::TfrmBatchPreview(QWidget* Parent) : QDialog(Parent)
{
    setObjectName(QStringLiteral("frmBatchPreview"));
    setWindowTitle(QStringLiteral("Preview"));
    setSizeGripEnabled(true);
    resize(760, 480);

    FSummary = new QLabel(this);
    FSummary->setObjectName(QStringLiteral("lblSummary"));
    FFindings = new QListWidget(this);
    FFindings->setObjectName(QStringLiteral("lstFindings"));
    FFindings->setWordWrap(true);
    FTables = new QTreeWidget(this);
    FTables->setObjectName(QStringLiteral("tvTables"));
    FTables->setHeaderLabels({QStringLiteral("Rows"), QStringLiteral("Table"), QStringLiteral("Statement")});
    FTables->setRootIsDecorated(false);
    // Lets the tree measure one row for all, which holds because OneLine leaves no line breaks in
    // the statements.
    FTables->setUniformRowHeights(true);
    FTables->headerItem()->setTextAlignment(RowsColumn, Qt::AlignRight | Qt::AlignVCenter);
    auto* Splitter = new QSplitter(Qt::Vertical, this);
    Splitter->addWidget(FFindings);
    Splitter->addWidget(FTables);
    Splitter->setStretchFactor(0, 2);
    Splitter->setStretchFactor(1, 3);
    Splitter->setSizes({180, 270});
    FFindings->setIconSize(QSize(16, 16));

    FButton = new QPushButton(QStringLiteral("Cancel"), this);
    FButton->setObjectName(QStringLiteral("btnCancel"));
    // The connection stays the same when the button later reads Close; reject tells the two cases
    // apart. Escape and the window's close button arrive there too.
    connect(FButton, &QPushButton::clicked, this, &TfrmBatchPreview::reject);
    auto* Buttons = new QHBoxLayout;
    Buttons->addWidget(FSummary, 1);
    Buttons->addWidget(FButton);

    auto* Layout = new QVBoxLayout(this);
    Layout->addWidget(Splitter, 1);
    Layout->addLayout(Buttons);
}

void TfrmBatchPreview::ShowPlan(const TBatchPlan& Plan)
{
    QList<QTreeWidgetItem*> Items;
    Items.reserve(Plan.Tables.size());
    for (const TPlanTable& Table : Plan.Tables) {
        auto* Item = new QTreeWidgetItem({RowsText(Table), Table.Table, OneLine(Table.Statement)});
        Item->setTextAlignment(RowsColumn, Qt::AlignRight | Qt::AlignVCenter);
        Items << Item;
    }
    // Clearing first lets ShowPlan be called again without doubling the rows; the tree takes
    // ownership of the new items.
    FTables->clear();
    FTables->addTopLevelItems(Items);
    FTables->resizeColumnToContents(RowsColumn);
    FTables->resizeColumnToContents(TableColumn);
    FSummary->setText(QStringLiteral("Counting rows\u2026"));
    ShowFindings(Plan);
}

void TfrmBatchPreview::ShowCounts(const TBatchPlan& Plan)
{
    // Rows are matched by position, not by name, so the plan must list its tables in the order
    // ShowPlan had. The second bound guards against a plan longer than the tree.
    for (int i = 0; i < Plan.Tables.size() && i < FTables->topLevelItemCount(); ++i) {
        QTreeWidgetItem* Item = FTables->topLevelItem(i);
        const QString Text = RowsText(Plan.Tables[i]);
        // Unchanged cells are left alone, which spares the tree needless updates when counts
        // arrive often.
        if (Item->text(RowsColumn) != Text)
            Item->setText(RowsColumn, Text);
    }
    FSummary->setText(Plan.Summary());
    ShowFindings(Plan);
}

void TfrmBatchPreview::ShowFindings(const TBatchPlan& Plan)
{
    // Rebuilt in full on each call, since the findings and their weight may change with the
    // counts. Each new item adds itself to FFindings, which owns it.
    FFindings->clear();
    const QIcon Warning = style()->standardIcon(QStyle::SP_MessageBoxWarning);
    const QIcon Information = style()->standardIcon(QStyle::SP_MessageBoxInformation);
    for (const TPlanFinding& Finding : Plan.Findings)
        new QListWidgetItem(Plan.Matters(Finding) ? Warning : Information,
                            FindingWords ? FindingWords(Plan.FindingText(Finding)) : Plan.FindingText(Finding),
                            FFindings);
    if (Plan.Findings.isEmpty())
        new QListWidgetItem(Information,
                            QStringLiteral("Nothing found that would make the run fail or change tables outside the list."),
                            FFindings);
}

void TfrmBatchPreview::CountingEnded(bool Complete)
{
    FCounting = false;
    FButton->setText(QStringLiteral("Close"));
    // Added to the summary as it stands, so the last ShowCounts has to come before this call; a
    // later one would overwrite the note.
    if (!Complete)
        FSummary->setText(FSummary->text() + QStringLiteral(" (counting stopped)"));
}

void TfrmBatchPreview::reject()
{
    // While counting, Cancel stops the counting and the dialog stays.
    if (FCounting) {
        // Set before the signal so that a slot asking CountingCancelled already gets true.
        // FCounting stays true until CountingEnded, so pressing Cancel again emits the signal
        // again.
        FCancelled = true;
        emit CountingCancelRequested();
        return;
    }
    QDialog::reject();
}
