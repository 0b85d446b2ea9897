#include "BatchPreview.h"

#include <QApplication>
#include <QClipboard>
#include <QPixmap>
#include <QProcess>
#include <QScrollArea>
#include <QStandardPaths>
#include <QTabWidget>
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
    FTables->setUniformRowHeights(true);
    FTables->headerItem()->setTextAlignment(RowsColumn, Qt::AlignRight | Qt::AlignVCenter);
    auto* Splitter = new QSplitter(Qt::Vertical, this);
    Splitter->addWidget(FFindings);
    Splitter->addWidget(FTables);
    Splitter->setStretchFactor(0, 2);
    Splitter->setStretchFactor(1, 3);
    Splitter->setSizes({180, 270});
    FFindings->setIconSize(QSize(16, 16));

    FGraph = new QLabel(QStringLiteral("Reading the plan\u2026"), this);
    FGraph->setObjectName(QStringLiteral("lblGraph"));
    FGraph->setAlignment(Qt::AlignCenter);
    FGraph->setWordWrap(true);
    auto* GraphArea = new QScrollArea(this);
    GraphArea->setWidget(FGraph);
    GraphArea->setWidgetResizable(true);
    GraphArea->setBackgroundRole(QPalette::Base);
    FTabs = new QTabWidget(this);
    FTabs->setObjectName(QStringLiteral("tabPreview"));
    FTabs->addTab(Splitter, QStringLiteral("Plan"));
    FTabs->addTab(GraphArea, QStringLiteral("Graph"));

    auto* Copy = new QPushButton(QStringLiteral("Copy"), this);
    Copy->setObjectName(QStringLiteral("btnCopy"));
    Copy->setToolTip(QStringLiteral("Copies the tables, their rows and statements, and the findings as text"));
    connect(Copy, &QPushButton::clicked, this, [this] { QApplication::clipboard()->setText(PlanText()); });
    auto* Run = new QPushButton(QStringLiteral("Run"), this);
    Run->setObjectName(QStringLiteral("btnRun"));
    Run->setToolTip(QStringLiteral("Closes the preview and runs the batch, as the Run button does"));
    connect(Run, &QPushButton::clicked, this, [this] {
        if (FCounting) {
            FCancelled = true;
            emit CountingCancelRequested();
        }
        emit RunRequested();
        QDialog::accept();
    });
    FButton = new QPushButton(QStringLiteral("Cancel"), this);
    FButton->setObjectName(QStringLiteral("btnCancel"));
    connect(FButton, &QPushButton::clicked, this, &TfrmBatchPreview::reject);
    auto* Buttons = new QHBoxLayout;
    Buttons->addWidget(FSummary, 1);
    Buttons->addWidget(Copy);
    Buttons->addWidget(Run);
    Buttons->addWidget(FButton);

    auto* Layout = new QVBoxLayout(this);
    Layout->addWidget(FTabs, 1);
    Layout->addLayout(Buttons);
}

// A dialog closed while dot still draws: the drawing is dropped before the
// labels it would fill go.
TfrmBatchPreview::~TfrmBatchPreview()
{
    if (FDot) {
        FDot->disconnect(this);
        FDot->kill();
        FDot->waitForFinished(1000);
    }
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

void TfrmBatchPreview::ShowGraph(const QString& Dot)
{
    const QString Program = QStandardPaths::findExecutable(QStringLiteral("dot"));
    if (Program.isEmpty()) {
        FGraph->setText(QStringLiteral("Graphviz's dot program draws the plan's graph here. Install it (Debian: "
                                       "graphviz) to see it; clearhold --plan --format dot prints the graph too."));
        return;
    }
    // A graph of thousands of tables takes dot minutes and shows nothing
    // that could be read.
    if (Dot.count(QLatin1String(" [label=")) > 400) {
        FGraph->setText(QStringLiteral("Too many tables to draw here: clearhold --plan --format dot prints the "
                                       "graph for dot."));
        return;
    }
    FGraph->setText(QStringLiteral("Drawing the graph\u2026"));
    FDot = new QProcess(this);
    connect(FDot, &QProcess::finished, this, [this](int Code, QProcess::ExitStatus Status) {
        QPixmap Picture;
        const QByteArray Png = FDot->readAllStandardOutput();
        if (Status == QProcess::NormalExit && Code == 0 && Picture.loadFromData(Png, "PNG")) {
            FGraph->setPixmap(Picture);
        } else {
            FGraph->setText(QStringLiteral("dot could not draw the graph: %1")
                                .arg(QString::fromLocal8Bit(FDot->readAllStandardError()).trimmed()));
        }
        FDot->deleteLater();
        FDot = nullptr;
    });
    connect(FDot, &QProcess::errorOccurred, this, [this](QProcess::ProcessError Error) {
        if (Error == QProcess::FailedToStart && FDot)
            FGraph->setText(QStringLiteral("dot could not be started: %1").arg(FDot->errorString()));
    });
    FDot->start(Program, {QStringLiteral("-Tpng")});
    FDot->write(Dot.toUtf8());
    FDot->closeWriteChannel();
}

QString TfrmBatchPreview::PlanText() const
{
    QStringList Lines;
    for (int i = 0; i < FTables->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* Item = FTables->topLevelItem(i);
        Lines << QStringLiteral("%1\t%2\t%3").arg(Item->text(RowsColumn), Item->text(TableColumn),
                                                 Item->text(StatementColumn));
    }
    Lines << FSummary->text();
    for (int i = 0; i < FFindings->count(); ++i)
        Lines << FFindings->item(i)->text();
    return Lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}
