#include "TableSelection.h"
#include "ui_TableSelection.h"

#include "Catalogue.h"
#include "Graphics.h"
#include "ModalDialog.h"
#include "StrUtils.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QSettings>

#include <algorithm>

namespace {

// Written by done and read by the constructor, so the dialog reopens at the size it last had.
const QString SizeKey = QStringLiteral("TableSelection/Size");

} // namespace

TOfferedTables::TOfferedTables(QObject* Parent) : QAbstractTableModel(Parent) {}

// Starts afresh: nothing checked and everything shown, whatever the filter was. Three tables give
// FShown 0, 1, 2.
void TOfferedTables::SetTables(const QList<TCatalogueTable>& Tables)
{
    beginResetModel();
    FTables = Tables;
    FChecked.assign(size_t(Tables.size()), 0);
    FShown.resize(size_t(Tables.size()));
    for (size_t i = 0; i < FShown.size(); ++i)
        FShown[i] = int(i);
    endResetModel();
}

// Keeps the tables whose name or schema contains Text, ignoring case; an empty Text keeps all.
// Check marks are not touched.
void TOfferedTables::SetFilter(const QString& Text)
{
    std::vector<int> Shown;
    Shown.reserve(size_t(FTables.size()));
    for (int i = 0; i < FTables.size(); ++i)
        if (Text.isEmpty() || FTables[i].Table.contains(Text, Qt::CaseInsensitive)
            || FTables[i].Schema.contains(Text, Qt::CaseInsensitive))
            Shown.push_back(i);
    // Typing that leaves the same rows costs the view nothing.
    if (Shown == FShown)
        return;
    // A change of layout, not a reset: the view's current row and selection
    // follow their tables while these stay shown.
    emit layoutAboutToBeChanged();
    // Asked for only after layoutAboutToBeChanged, because views store their selection and current
    // row as persistent indexes in answer to that signal.
    const QModelIndexList Before = persistentIndexList();
    std::vector<int> NewRows;
    NewRows.reserve(size_t(Before.size()));
    for (const QModelIndex& Index : Before) {
        // Both lists hold the tables' places in ascending order.
        const auto Found = std::lower_bound(Shown.begin(), Shown.end(), FShown[size_t(Index.row())]);
        // Finds the table's new row, or -1 where it is now hidden. Going from 0, 1, 2, 3, 4 to 1,
        // 3, old row 3 is table 3 and becomes row 1; old row 2 is table 2, the search stops at 3,
        // and the result is -1.
        NewRows.push_back(Found != Shown.end() && *Found == FShown[size_t(Index.row())] ? int(Found - Shown.begin())
                                                                                        : -1);
    }
    // Must come after the loop above, which still reads the old rows, and before index() below,
    // which checks rows against the new count.
    FShown = std::move(Shown);
    QModelIndexList After;
    After.reserve(Before.size());
    for (int i = 0; i < Before.size(); ++i)
        After << (NewRows[size_t(i)] < 0 ? QModelIndex() : index(NewRows[size_t(i)], Before[i].column()));
    // An invalid index in After drops its entry, so hidden rows leave the selection.
    changePersistentIndexList(Before, After);
    emit layoutChanged();
}

// Tables hidden by the filter keep their marks, so several filters can be used one after the other
// to build up a choice.
void TOfferedTables::CheckAllShown()
{
    for (int Table : FShown)
        FChecked[size_t(Table)] = 1;
    ShownChanged();
}

void TOfferedTables::InvertShown()
{
    for (int Table : FShown)
        FChecked[size_t(Table)] = !FChecked[size_t(Table)];
    ShownChanged();
}

// One signal covers the whole check column. With no rows shown there is no valid range to report.
void TOfferedTables::ShownChanged()
{
    if (!FShown.empty())
        emit dataChanged(index(0, 0), index(int(FShown.size()) - 1, 0), {Qt::CheckStateRole});
}

QList<TCatalogueTable> TOfferedTables::CheckedTables() const
{
    QList<TCatalogueTable> Tables;
    for (int i = 0; i < FTables.size(); ++i)
        if (FChecked[size_t(i)])
            Tables << FTables[i];
    return Tables;
}

// Walks all tables and not FShown: a table checked earlier counts even while the filter hides it.
// The entries come in the order offered.
QStringList TOfferedTables::CheckedEntries() const
{
    QStringList Entries;
    for (int i = 0; i < FTables.size(); ++i)
        if (FChecked[size_t(i)])
            Entries << FTables[i].Entry;
    return Entries;
}

// The model is flat, so a valid parent, which is a table's cell, has no rows beneath it.
int TOfferedTables::rowCount(const QModelIndex& Parent) const
{
    return Parent.isValid() ? 0 : int(FShown.size());
}

int TOfferedTables::columnCount(const QModelIndex& Parent) const
{
    return Parent.isValid() ? 0 : 2;
}

QVariant TOfferedTables::data(const QModelIndex& Index, int Role) const
{
    // Turns away foreign, stale and out-of-range indexes, so the lookups below stay within FShown.
    if (!checkIndex(Index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return QVariant();
    const int Table = FShown[size_t(Index.row())];
    if (Role == Qt::DisplayRole)
        return Index.column() == 0 ? FTables[Table].Table
                                   : (IsBlank(FTables[Table].Schema) ? QString() : FTables[Table].Schema);
    if (Role == Qt::CheckStateRole && Index.column() == 0)
        return FChecked[size_t(Table)] ? Qt::Checked : Qt::Unchecked;
    return QVariant();
}

bool TOfferedTables::setData(const QModelIndex& Index, const QVariant& Value, int Role)
{
    if (Role != Qt::CheckStateRole || Index.column() != 0
        || !checkIndex(Index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return false;
    // Anything but Checked, a partial check included, clears the mark.
    FChecked[size_t(FShown[size_t(Index.row())])] = Value.toInt() == Qt::Checked;
    emit dataChanged(Index, Index, {Qt::CheckStateRole});
    return true;
}

Qt::ItemFlags TOfferedTables::flags(const QModelIndex& Index) const
{
    if (!Index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags Flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (Index.column() == 0)
        Flags |= Qt::ItemIsUserCheckable;
    return Flags;
}

QVariant TOfferedTables::headerData(int Section, Qt::Orientation Orientation, int Role) const
{
    if (Orientation != Qt::Horizontal || Role != Qt::DisplayRole)
        return QVariant();
    return Section == 0 ? QStringLiteral("Table name") : QStringLiteral("Schema");
}

TfrmTableSelect::TfrmTableSelect(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TfrmTableSelect>())
{
    ui->setupUi(this);
    setFont(FontOfPixels(TFace::Sans, 11));
    setSizeGripEnabled(true);
    setMinimumSize(300, 200);
    // 435 by 389 applies until a size has been stored.
    resize(QSettings().value(SizeKey, QSize(435, 389)).toSize());
    // OK and Cancel stay side by side in the middle of the bottom panel.
    ui->Panel1->installEventFilter(this);
    FOffered = new TOfferedTables(this);
    // The columns exist only once the model is set, so the width given to column 0 below would be
    // lost if it came earlier.
    ui->ListView1->setModel(FOffered);
    connect(ui->edtFilter, &QLineEdit::textChanged, this, &TfrmTableSelect::ApplyFilter);

    ui->ListView1->header()->setSectionsClickable(false);
    ui->ListView1->header()->setSectionsMovable(false);
    ui->ListView1->header()->setStretchLastSection(true);
    ui->ListView1->setColumnWidth(0, 217);

    pmListView = new QMenu(this);
    pmListView->setObjectName(QStringLiteral("pmListView"));
    pmListView->addAction(ui->pmiSelectAll);
    pmListView->addAction(ui->InvertSelection1);
    // The position arrives in viewport coordinates, below the header, so it is the viewport that
    // maps it to the screen.
    connect(ui->ListView1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& At) { pmListView->popup(ui->ListView1->viewport()->mapToGlobal(At)); });
    connect(ui->pmiSelectAll, &QAction::triggered, this, &TfrmTableSelect::pmiSelectAllClick);
    // Ctrl+A in the list checks every row it shows (in the filter box it
    // selects the text, as anywhere); the menu shows the key.
    ui->pmiSelectAll->setShortcut(QKeySequence::SelectAll);
    // Confines the shortcut to the widget that holds the action, here the menu, so it does not
    // take Ctrl+A from the filter box. In the list the event filter does the work.
    ui->pmiSelectAll->setShortcutContext(Qt::WidgetShortcut);
    ui->ListView1->installEventFilter(this);
    connect(ui->InvertSelection1, &QAction::triggered, this, &TfrmTableSelect::InvertSelection1Click);
    connect(ui->btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Defined here, where the included ui header makes the Ui class complete, as deleting it requires.
TfrmTableSelect::~TfrmTableSelect() = default;

bool TfrmTableSelect::eventFilter(QObject* Watched, QEvent* Event)
{
    // Taken before the view's own Ctrl+A, which would select the rows.
    if (Watched == ui->ListView1 && (Event->type() == QEvent::KeyPress || Event->type() == QEvent::ShortcutOverride)
        && static_cast<QKeyEvent*>(Event)->matches(QKeySequence::SelectAll)) {
        // Qt sends ShortcutOverride ahead of the key press. Accepting it claims the key for the
        // list, and the rows are checked only at the press that follows.
        if (Event->type() == QEvent::KeyPress)
            pmiSelectAllClick();
        Event->accept();
        return true;
    }
    if (Watched == ui->Panel1 && Event->type() == QEvent::Resize) {
        // Centres a strip 155 pixels wide: in a panel of 435 pixels OK starts at 140 and Cancel at
        // 221. The event then goes on to the panel as usual.
        const int Left = (ui->Panel1->width() - 155) / 2;
        ui->btnOK->move(Left, 10);
        ui->btnCancel->move(Left + 81, 10);
    }
    return QDialog::eventFilter(Watched, Event);
}

void TfrmTableSelect::ApplyFilter(const QString& Text)
{
    FOffered->SetFilter(Text);
}

void TfrmTableSelect::SetOffered(const QList<TCatalogueTable>& Offered)
{
    // The rows show the names as the database has them; the entry, quoted
    // where a part is not plain, is what the list receives.
    FOffered->SetTables(Offered);
}

void OfferTables(QWidget* Parent, const QList<TCatalogueTable>& Offered, bool CatalogueEmpty,
                 std::function<void(const QStringList& Selected)> Chosen)
{
    ChooseTables(Parent, Offered, CatalogueEmpty, [Chosen = std::move(Chosen)](const QList<TCatalogueTable>& Tables) {
        QStringList Entries;
        for (const TCatalogueTable& Table : Tables)
            Entries << Table.Entry;
        Chosen(Entries);
    });
}

void ChooseTables(QWidget* Parent, const QList<TCatalogueTable>& Offered, bool CatalogueEmpty,
                  std::function<void(const QList<TCatalogueTable>& Selected)> Chosen)
{
    if (Offered.isEmpty() && !CatalogueEmpty) {
        // Nothing left to offer: an empty dialog would only puzzle.
        ShowMessageBox(QMessageBox::Information, QApplication::applicationName(),
                       QStringLiteral("Every table of the database is already in the list."), Parent);
        return;
    }
    auto* Dialog = new TfrmTableSelect(Parent);
    Dialog->SetOffered(Offered);
    OpenModal(Dialog, [Dialog, Chosen = std::move(Chosen)](int Result) {
        if (Result == QDialog::Accepted)
            Chosen(Dialog->SelectedTables());
    });
}

// Both accept and reject end here, so the size is kept after Cancel too. The selection is gathered
// before QDialog::done, which announces the result to listeners.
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
    FSelected = FOffered->CheckedEntries();
    FSelectedTables = FOffered->CheckedTables();
}

// Select All and Invert Selection act on the rows the filter shows.
void TfrmTableSelect::pmiSelectAllClick()
{
    FOffered->CheckAllShown();
}

void TfrmTableSelect::InvertSelection1Click()
{
    FOffered->InvertShown();
}
