/*
 * Lets the user tick catalogue tables that are not yet in a list. Execute reads the names, hides
 * those already listed, sorts the rest and runs the dialog modally. Closing goes through done,
 * which gathers the ticked rows into FSelected while the dialog is still up. The tree items are
 * the only store of the ticks, so their column order is shared between filling and gathering.
 */
#include "TableSelection.h"
#include "ui_TableSelection.h"

#include "ADODB.h"
#include "ADOUtils.h"

#include <QCollator>
#include <QHash>
#include <QHeaderView>
#include <QMenu>

#include <algorithm>

TfrmTableSelect::TfrmTableSelect(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TfrmTableSelect>())
{
    ui->setupUi(this);
    QFont Font;
    Font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"), QStringLiteral("Arial")});
    Font.setPixelSize(11);
    setFont(Font);
    setFixedSize(435, 389);

    ui->ListView1->header()->setSectionsClickable(false);
    ui->ListView1->header()->setSectionsMovable(false);
    ui->ListView1->header()->setStretchLastSection(true);
    ui->ListView1->setColumnWidth(0, 217);

    pmListView = new QMenu(this);
    pmListView->setObjectName(QStringLiteral("pmListView"));
    pmListView->addAction(ui->pmiSelectAll);
    pmListView->addAction(ui->InvertSelection1);
    // The position arrives in the coordinates of the list's viewport, not of the list with its
    // header, so it is mapped from there.
    connect(ui->ListView1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& At) { pmListView->popup(ui->ListView1->viewport()->mapToGlobal(At)); });
    connect(ui->pmiSelectAll, &QAction::triggered, this, &TfrmTableSelect::pmiSelectAllClick);
    connect(ui->InvertSelection1, &QAction::triggered, this, &TfrmTableSelect::InvertSelection1Click);
    connect(ui->btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TfrmTableSelect::~TfrmTableSelect() = default;

bool TfrmTableSelect::Execute(TADOConnection& AConnection, const QStringList& Current)
{
    QStringList Names;
    GetTableNames(AConnection, Names);

    // Each listed entry hides one catalogue name equal to it without regard
    // to case, the first one still offered.
    QHash<QString, QList<int>> ByName;
    // Indexes are appended in ascending order, so taking the first one below gives the earliest
    // catalogue name.
    for (int i = 0; i < Names.size(); ++i)
        ByName[Names[i].toCaseFolded()].append(i);
    std::vector<bool> Hidden(size_t(Names.size()), false);
    for (const QString& Entry : Current) {
        auto Found = ByName.find(Entry.toCaseFolded());
        if (Found != ByName.end() && !Found->isEmpty()) {
            // Taking the index out makes each entry count once. With "Log" and "log" in the
            // catalogue, a single "LOG" in Current hides "Log" and still offers "log"; a second
            // "LOG" would hide that too.
            Hidden[size_t(Found->takeFirst())] = true;
        }
    }

    // Folded first: in the C locale the collator compares code points and
    // would put every capital before every small letter.
    QCollator Collator;
    Collator.setCaseSensitivity(Qt::CaseInsensitive);
    struct Row {
        // The key is computed once per name, so the sort compares finished keys instead of
        // collating both names at each comparison.
        QCollatorSortKey Key;
        QString Name;
    };
    std::vector<Row> Rows;
    Rows.reserve(size_t(Names.size()));
    for (int i = 0; i < Names.size(); ++i)
        if (!Hidden[size_t(i)])
            Rows.push_back({Collator.sortKey(Names[i].toCaseFolded()), Names[i]});
    std::sort(Rows.begin(), Rows.end(), [](const Row& A, const Row& B) { return A.Key.compare(B.Key) < 0; });

    QList<QTreeWidgetItem*> Items;
    Items.reserve(qsizetype(Rows.size()));
    for (const Row& R : Rows) {
        QString Schema, Table;
        SplitQualifiedName(R.Name, Schema, Table);
        // The table comes first and the schema second, the reverse of the qualified name;
        // FormCloseQuery reads the same columns back.
        auto* Item = new QTreeWidgetItem(QStringList{Table, Schema});
        Item->setFlags(Item->flags() | Qt::ItemIsUserCheckable);
        // An item shows a check box only once a check state is set, so the unchecked state must be
        // given explicitly.
        Item->setCheckState(0, Qt::Unchecked);
        Items.append(Item);
    }
    ui->ListView1->setUpdatesEnabled(false);
    ui->ListView1->addTopLevelItems(Items);
    ui->ListView1->setUpdatesEnabled(true);

    return exec() == QDialog::Accepted;
}

// accept and reject both end here, so the selection is gathered before the base class closes the
// dialog and exec returns.
void TfrmTableSelect::done(int Result)
{
    FormCloseQuery(Result);
    QDialog::done(Result);
}

void TfrmTableSelect::FormCloseQuery(int Result)
{
    // After a cancel, FSelected keeps what it held before.
    if (Result != QDialog::Accepted)
        return;
    FSelected.clear();
    for (int i = 0; i < ui->ListView1->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* Item = ui->ListView1->topLevelItem(i);
        // Joins what Execute split: "a.b.c" was shown as "b.c" with schema "a" and becomes "a.b.c"
        // again.
        if (Item->checkState(0) == Qt::Checked)
            FSelected << QualifiedTableName(Item->text(1), Item->text(0));
    }
}

void TfrmTableSelect::pmiSelectAllClick()
{
    for (int i = 0; i < ui->ListView1->topLevelItemCount(); ++i)
        ui->ListView1->topLevelItem(i)->setCheckState(0, Qt::Checked);
}

void TfrmTableSelect::InvertSelection1Click()
{
    for (int i = 0; i < ui->ListView1->topLevelItemCount(); ++i) {
        QTreeWidgetItem* Item = ui->ListView1->topLevelItem(i);
        Item->setCheckState(0, Item->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    }
}
