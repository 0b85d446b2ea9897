#include "TableSelection.h"
#include "ui_TableSelection.h"

#include "ADODB.h"
#include "ADOUtils.h"
#include "Catalogue.h"
#include "Graphics.h"
#include "StrUtils.h"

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
    return Execute(TablesToOffer(Tables, IdentifierRules(AConnection), Current), Tables.isEmpty());
}

bool TfrmTableSelect::Execute(const QList<TCatalogueTable>& Offered, bool CatalogueEmpty)
{
    if (Offered.isEmpty() && !CatalogueEmpty) {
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
    Items.reserve(Offered.size());
    for (const TCatalogueTable& Table : Offered) {
        auto* Item = new QTreeWidgetItem(QStringList{Table.Table, IsBlank(Table.Schema) ? QString() : Table.Schema});
        Item->setData(0, Qt::UserRole, Table.Entry);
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
