#include "TableSelection.h"
#include "ui_TableSelection.h"

#include "ADODB.h"
#include "ADOUtils.h"
#include "Catalogue.h"
#include "Graphics.h"
#include "StrUtils.h"

#include <QCollator>
#include <QHash>
#include <QHeaderView>
#include <QKeyEvent>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QSettings>

#include <algorithm>

namespace {

const QString SizeKey = QStringLiteral("TableSelection/Size");

} // namespace

TfrmTableSelect::TfrmTableSelect(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TfrmTableSelect>())
{
    ui->setupUi(this);
    setFont(FontOfPixels(TFace::Sans, 11));
    setSizeGripEnabled(true);
    setMinimumSize(300, 200);
    resize(QSettings().value(SizeKey, QSize(435, 389)).toSize());
    // OK and Cancel stay side by side in the middle of the bottom panel.
    ui->Panel1->installEventFilter(this);
    connect(ui->edtFilter, &QLineEdit::textChanged, this, &TfrmTableSelect::ApplyFilter);

    ui->ListView1->header()->setSectionsClickable(false);
    ui->ListView1->header()->setSectionsMovable(false);
    ui->ListView1->header()->setStretchLastSection(true);
    ui->ListView1->setColumnWidth(0, 217);

    pmListView = new QMenu(this);
    pmListView->setObjectName(QStringLiteral("pmListView"));
    pmListView->addAction(ui->pmiSelectAll);
    pmListView->addAction(ui->InvertSelection1);
    connect(ui->ListView1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& At) { pmListView->popup(ui->ListView1->viewport()->mapToGlobal(At)); });
    connect(ui->pmiSelectAll, &QAction::triggered, this, &TfrmTableSelect::pmiSelectAllClick);
    // Ctrl+A in the list checks every row it shows (in the filter box it
    // selects the text, as anywhere); the menu shows the key.
    ui->pmiSelectAll->setShortcut(QKeySequence::SelectAll);
    ui->pmiSelectAll->setShortcutContext(Qt::WidgetShortcut);
    ui->ListView1->installEventFilter(this);
    connect(ui->InvertSelection1, &QAction::triggered, this, &TfrmTableSelect::InvertSelection1Click);
    connect(ui->btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TfrmTableSelect::~TfrmTableSelect() = default;

bool TfrmTableSelect::eventFilter(QObject* Watched, QEvent* Event)
{
    // Taken before the view's own Ctrl+A, which would select the rows.
    if (Watched == ui->ListView1 && (Event->type() == QEvent::KeyPress || Event->type() == QEvent::ShortcutOverride)
        && static_cast<QKeyEvent*>(Event)->matches(QKeySequence::SelectAll)) {
        if (Event->type() == QEvent::KeyPress)
            pmiSelectAllClick();
        Event->accept();
        return true;
    }
    if (Watched == ui->Panel1 && Event->type() == QEvent::Resize) {
        const int Left = (ui->Panel1->width() - 155) / 2;
        ui->btnOK->move(Left, 10);
        ui->btnCancel->move(Left + 81, 10);
    }
    return QDialog::eventFilter(Watched, Event);
}

void TfrmTableSelect::ApplyFilter(const QString& Text)
{
    QTreeWidget* View = ui->ListView1;
    View->setUpdatesEnabled(false);
    for (int i = 0; i < View->topLevelItemCount(); ++i) {
        QTreeWidgetItem* Item = View->topLevelItem(i);
        const bool Shown = Text.isEmpty() || Item->text(0).contains(Text, Qt::CaseInsensitive)
                        || Item->text(1).contains(Text, Qt::CaseInsensitive);
        // Only the rows that change, by row number: finding an item's row
        // takes a search of the list, hiding costs the view some work.
        if (View->isRowHidden(i, QModelIndex()) == Shown)
            View->setRowHidden(i, QModelIndex(), !Shown);
    }
    View->setUpdatesEnabled(true);
}

bool TfrmTableSelect::Execute(TADOConnection& AConnection, const QStringList& Current)
{
    const QList<TCatalogueTable> Tables = CatalogueTables(AConnection);
    const TIdentifierRules Rules = IdentifierRules(AConnection);

    // Each listed entry hides one catalogue table that it names (the same
    // parts, without regard to case), the first one still offered.
    QHash<QString, QList<int>> ByName;
    for (int i = 0; i < Tables.size(); ++i)
        ByName[TableKey(Tables[i].Schema, Tables[i].Table)].append(i);
    std::vector<bool> Hidden(size_t(Tables.size()), false);
    for (const QString& Entry : Current) {
        auto Found = ByName.find(TableKey(Entry, Rules));
        if (Found != ByName.end() && !Found->isEmpty()) {
            Hidden[size_t(Found->takeFirst())] = true;
        }
    }

    // Folded first: in the C locale the collator compares code points and
    // would put every capital before every small letter.
    QCollator Collator;
    Collator.setCaseSensitivity(Qt::CaseInsensitive);
    struct Row {
        QCollatorSortKey Key;
        const TCatalogueTable* Table;
    };
    std::vector<Row> Rows;
    Rows.reserve(size_t(Tables.size()));
    for (int i = 0; i < Tables.size(); ++i)
        if (!Hidden[size_t(i)])
            Rows.push_back({Collator.sortKey(Tables[i].Entry.toCaseFolded()), &Tables[i]});
    std::sort(Rows.begin(), Rows.end(), [](const Row& A, const Row& B) { return A.Key.compare(B.Key) < 0; });
    if (Rows.empty() && !Tables.isEmpty()) {
        // Nothing left to offer: an empty dialog would only puzzle.
        QMessageBox Box(QMessageBox::Information, QApplication::applicationName(),
                        QStringLiteral("Every table of the database is already in the list."), QMessageBox::Ok,
                        parentWidget());
        Box.exec();
        return false;
    }

    // The rows show the names as the database has them; the entry, quoted
    // where a part is not plain, is what the list receives.
    QList<QTreeWidgetItem*> Items;
    Items.reserve(qsizetype(Rows.size()));
    for (const Row& R : Rows) {
        auto* Item = new QTreeWidgetItem(QStringList{R.Table->Table, IsBlank(R.Table->Schema) ? QString() : R.Table->Schema});
        Item->setData(0, Qt::UserRole, R.Table->Entry);
        Item->setFlags(Item->flags() | Qt::ItemIsUserCheckable);
        Item->setCheckState(0, Qt::Unchecked);
        Items.append(Item);
    }
    ui->ListView1->setUpdatesEnabled(false);
    ui->ListView1->addTopLevelItems(Items);
    ui->ListView1->setUpdatesEnabled(true);

    return exec() == QDialog::Accepted;
}

void TfrmTableSelect::done(int Result)
{
    QSettings().setValue(SizeKey, size());
    FormCloseQuery(Result);
    QDialog::done(Result);
}

void TfrmTableSelect::FormCloseQuery(int Result)
{
    if (Result != QDialog::Accepted)
        return;
    FSelected.clear();
    for (int i = 0; i < ui->ListView1->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* Item = ui->ListView1->topLevelItem(i);
        if (Item->checkState(0) == Qt::Checked)
            FSelected << Item->data(0, Qt::UserRole).toString();
    }
}

// Select All and Invert Selection act on the rows the filter shows.
void TfrmTableSelect::pmiSelectAllClick()
{
    for (int i = 0; i < ui->ListView1->topLevelItemCount(); ++i)
        if (!ui->ListView1->isRowHidden(i, QModelIndex()))
            ui->ListView1->topLevelItem(i)->setCheckState(0, Qt::Checked);
}

void TfrmTableSelect::InvertSelection1Click()
{
    for (int i = 0; i < ui->ListView1->topLevelItemCount(); ++i) {
        QTreeWidgetItem* Item = ui->ListView1->topLevelItem(i);
        if (!ui->ListView1->isRowHidden(i, QModelIndex()))
            Item->setCheckState(0, Item->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    }
}
