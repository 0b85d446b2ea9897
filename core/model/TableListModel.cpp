#include "TableListModel.h"

#include <QSet>

#include <algorithm>

TTableListModel::TTableListModel(QObject* Parent) : QAbstractListModel(Parent) {}

int TTableListModel::rowCount(const QModelIndex& Parent) const
{
    return Parent.isValid() ? 0 : int(FTables.size());
}

QVariant TTableListModel::data(const QModelIndex& Index, int Role) const
{
    if (!checkIndex(Index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return QVariant();
    switch (Role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return FTables[Index.row()].Entry();
    case Qt::ToolTipRole: {
        const auto Found = FFailures.constFind(Index.row());
        return Found == FFailures.constEnd() ? QVariant() : QVariant(*Found);
    }
    case FailedRole:
        return FFailures.contains(Index.row()) ? QVariant(true) : QVariant();
    default:
        return QVariant();
    }
}

Qt::ItemFlags TTableListModel::flags(const QModelIndex& Index) const
{
    // The empty area gets no flags and rows lack the drop flag, so rows can be dragged but nothing
    // is dropped onto one.
    if (!Index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren;
}

QStringList TTableListModel::Entries() const
{
    return EntriesOf(FTables);
}

void TTableListModel::SetEntries(const QStringList& Entries)
{
    SetEntries(Entries, FRules);
}

void TTableListModel::SetEntries(const QStringList& Entries, const TIdentifierRules& Rules)
{
    SetTables(TableNames(Entries, Rules), Rules);
}

void TTableListModel::SetTables(const QList<TTableName>& Tables, const TIdentifierRules& Rules)
{
    beginResetModel();
    FRules = Rules;
    // No dataChanged is needed: the reset makes views read everything again.
    FFailures.clear();
    FTables = Tables;
    endResetModel();
}

void TTableListModel::SetRules(const TIdentifierRules& Rules)
{
    if (Rules.ReadsLike(FRules))
        return;
    FRules = Rules;
    // Nothing shown changes: only what the entries are read as.
    FTables = ReadAllWith(FTables, Rules);
}

void TTableListModel::AddNew(const QStringList& Candidates, const TIdentifierRules& Rules)
{
    // Duplicates are judged by the connected database's rules, but the new entries are read with
    // the list's own, like the rest.
    const QStringList Added = NotYetListed(Entries(), Candidates, Rules);
    if (Added.isEmpty())
        return;
    ClearMarks();
    // The last row is inclusive: 2 entries added to 3 take rows 3 to 4.
    beginInsertRows(QModelIndex(), Count(), Count() + int(Added.size()) - 1);
    for (const QString& Entry : Added)
        FTables.append(TTableName(Entry, FRules));
    endInsertRows();
}

void TTableListModel::AddNew(const QList<TCatalogueTable>& Candidates, const TIdentifierRules& Rules)
{
    QSet<QString> Keys;
    for (const TTableName& Table : FTables)
        Keys.insert(Table.ReadWith(Rules).Key());
    QList<TTableName> Added;
    for (const TCatalogueTable& Table : Candidates) {
        const TTableName Name(Table.Entry, Table.Schema, Table.Table, Rules);
        if (Keys.contains(Name.Key()))
            continue;
        Keys.insert(Name.Key());
        // Read with the list's rules unless they are the connected
        // database's, as the catalogue's are.
        Added.append(Name.ReadWith(FRules));
    }
    if (Added.isEmpty())
        return;
    ClearMarks();
    beginInsertRows(QModelIndex(), Count(), Count() + int(Added.size()) - 1);
    FTables.append(Added);
    endInsertRows();
}

void TTableListModel::Remove(QList<int> Rows)
{
    // Finding adjacent rows below needs them ascending and without duplicates.
    std::sort(Rows.begin(), Rows.end());
    Rows.erase(std::unique(Rows.begin(), Rows.end()), Rows.end());
    if (Rows.isEmpty())
        return;
    ClearMarks();
    // From the end, a run of adjacent rows at a time.
    for (auto Last = Rows.size(); Last > 0;) {
        // Rows 1, 2, 5 remove 5 first, then 1 to 2 together; the lower numbers stay valid.
        auto First = Last - 1;
        while (First > 0 && Rows[First - 1] == Rows[First] - 1)
            --First;
        const int From = Rows[First], To = Rows[Last - 1];
        if (From >= 0 && To < Count()) {
            beginRemoveRows(QModelIndex(), From, To);
            FTables.remove(From, To - From + 1);
            endRemoveRows();
        }
        Last = First;
    }
}

void TTableListModel::Move(int From, int To)
{
    if (From < 0 || To < 0 || From >= Count() || To >= Count() || From == To)
        return;
    ClearMarks();
    // Qt wants the row before which the entry lands, counted before the move: 1 to 3 passes 4, 3
    // to 1 passes 1.
    beginMoveRows(QModelIndex(), From, From, QModelIndex(), To > From ? To + 1 : To);
    FTables.move(From, To);
    endMoveRows();
}

void TTableListModel::Reorder(const std::vector<int>& Order)
{
    // A sorted permutation is the unchanged order. Only the size is checked; Order must hold each
    // row once.
    if (Order.empty() || std::is_sorted(Order.begin(), Order.end()) || Order.size() != size_t(Count()))
        return;
    ClearMarks();
    emit layoutAboutToBeChanged();
    std::vector<int> NewRow(Order.size());
    QList<TTableName> Reordered;
    Reordered.reserve(FTables.size());
    for (size_t i = 0; i < Order.size(); ++i) {
        // The inverse of Order: {2, 0, 1} gives {1, 2, 0}.
        NewRow[size_t(Order[i])] = int(i);
        Reordered.append(FTables[Order[i]]);
    }
    FTables = std::move(Reordered);
    // Read after layoutAboutToBeChanged, in answer to which views may create persistent indexes.
    // They still carry the old rows.
    const QModelIndexList Before = persistentIndexList();
    QModelIndexList After;
    After.reserve(Before.size());
    for (const QModelIndex& Index : Before)
        After << index(NewRow[size_t(Index.row())]);
    changePersistentIndexList(Before, After);
    emit layoutChanged();
}

void TTableListModel::MarkFailed(int Row, const QString& Message)
{
    if (Row < 0 || Row >= Count())
        return;
    FFailures.insert(Row, Message);
    emit dataChanged(index(Row), index(Row), {Qt::ToolTipRole, FailedRole});
}

void TTableListModel::ClearMarks()
{
    // Cleared before the signals, so that a view reading back finds no mark.
    const QList<int> Rows = FFailures.keys();
    FFailures.clear();
    for (int Row : Rows)
        emit dataChanged(index(Row), index(Row), {Qt::ToolTipRole, FailedRole});
}
