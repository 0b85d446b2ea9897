#pragma once

#include "Catalogue.h"
#include "TableName.h"

#include <QAbstractListModel>
#include <QHash>
#include <vector>

// The tables a batch runs over, in their order: what the window's list shows
// and edits, the sort reorders and a run goes through. A run's failures are
// marked on their rows (FailedRole, the message as the tooltip); any change
// of the entries or their order takes the marks away.
class TTableListModel : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int FailedRole = Qt::UserRole + 7;

    explicit TTableListModel(QObject* Parent = nullptr);

    int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& Index) const override;

    const QList<TTableName>& Tables() const { return FTables; }
    int Count() const { return int(FTables.size()); }
    // The entries as written, in list order.
    QStringList Entries() const;
    // Replaces the whole list, each entry read with the list's rules, or
    // with new ones.
    void SetEntries(const QStringList& Entries);
    void SetEntries(const QStringList& Entries, const TIdentifierRules& Rules);
    // Replaces the whole list with tables already read with the rules.
    void SetTables(const QList<TTableName>& Tables, const TIdentifierRules& Rules);
    // The rules the entries are read with, from the connection string; the
    // entries are read again when they change.
    void SetRules(const TIdentifierRules& Rules);

    // Appends the candidates that name no listed table nor one before them,
    // however each is quoted; Rules are the connected database's.
    void AddNew(const QStringList& Candidates, const TIdentifierRules& Rules);
    // The same for tables as the catalogue gave them: their parts are
    // known, nothing is read again.
    void AddNew(const QList<TCatalogueTable>& Candidates, const TIdentifierRules& Rules);
    // Removes the rows given, in any order.
    void Remove(QList<int> Rows);
    // Moves the entry at From so that it ends at To.
    void Move(int From, int To);
    // Puts the entries in a new order: Order[i] is the row of the entry that
    // goes to place i. A view's selection and current entry go with their
    // entries; nothing happens for an empty or unchanged order.
    void Reorder(const std::vector<int>& Order);

    void MarkFailed(int Row, const QString& Message);
    void ClearMarks();
    bool IsMarked(int Row) const { return FFailures.contains(Row); }

private:
    QList<TTableName> FTables;
    TIdentifierRules FRules;
    QHash<int, QString> FFailures;
};
