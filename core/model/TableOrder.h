#pragma once

#include <QHash>
#include <QList>
#include <QStringList>
#include <vector>

#include "TableName.h"

class TADODataSet;

// Orders of a table list drawn from the database's foreign keys.

// One pass over the foreign-key rows, in their order: a listed referencing
// table standing below the table it references moves to the place above it
// (a-1, or 0). Order[i] is the original index of the entry now at place i;
// it holds the moves made so far also when reading a row fails.
//
// Here and below a listed entry and a table of the catalogue are the same
// table when their parts are, without regard to case: "public.orders" and
// public."orders" alike, and "a.b" (one table of that name, quoted) never
// for table b of schema a. Rules say which quotes the database reads.
void ArrangeByForeignKeys(const QList<TTableName>& Tables, TADODataSet& ForeignKeys, std::vector<int>& Order,
                          const TIdentifierRules& Rules = TIdentifierRules());

// One foreign key column pair as the rowset gives it, each table by its
// entry as the catalogue writes it (CatalogueEntry).
struct TReference {
    QString Referencing;
    QString Referenced;
    QString Name; // the key's name; empty where the database names none
};

// Finds the place in a list of a table that the catalogue names: the first
// entry naming the same parts (without regard to case), or else the first
// listed name without its schema that names a table of that name (the one the
// search path finds may be in any schema; not on MariaDB and MySQL, where it
// is the connected database's); -1 where none does.
class TListedTables {
public:
    TListedTables(const QList<TTableName>& Tables, const TIdentifierRules& Rules);
    int IndexOf(const QString& CatalogueEntry) const;

private:
    TIdentifierRules FRules;
    QHash<QString, int> FQualified;
    QHash<QString, int> FUnqualified;
};

// The rowset's rows as references, from its first row (the rowset is read to
// its end).
QList<TReference> ReadReferences(TADODataSet& ForeignKeys, const TIdentifierRules& Rules = TIdentifierRules());

struct TDependencyOrder {
    // Order[i] is the original index of the entry that goes to place i.
    std::vector<int> Order;
    // Each group of entries that reference each other in a cycle, as one
    // cycle through it by the entries' texts, the first repeated at the end:
    // {"orders", "payments", "orders"}. Longer groups add their other members
    // after the cycle, in list order, in OtherMembers.
    struct TCycle {
        QStringList Path;
        QStringList OtherMembers;
    };
    QList<TCycle> Cycles;
    // The listed tables that reference themselves, in list order. Harmless
    // to the order; on MariaDB and MySQL one delete of such a table can fail,
    // since each row is checked as it goes.
    QStringList SelfReferencing;
};

// A stable topological order: every listed table that references another
// listed table goes above it, and among such orders the current one is kept
// as far as possible (repeatedly the first entry, in current order, that no
// remaining entry must precede). Names are looked up as Auto Arrange does
// (the same parts, without regard to case, the first match); self-references
// leave the order alone and are named in SelfReferencing. Entries in a cycle keep their relative order and move as one
// block, placed where the rest of the order allows. O((n + k) log n) for n
// entries and k references.
TDependencyOrder SortByDependencies(const QList<TTableName>& Tables, const QList<TReference>& References,
                                    const TIdentifierRules& Rules = TIdentifierRules());

// How many foreign keys (column pairs of one key counted once) have their
// referencing table listed below the table it references.
int KeysPointingDownwards(const QList<TTableName>& Tables, const QList<TReference>& References,
                          const TIdentifierRules& Rules = TIdentifierRules());

// The list in a new order: Order[i] is the original index of the entry that
// goes to place i.
template <class T>
QList<T> Reordered(const QList<T>& Tables, const std::vector<int>& Order)
{
    QList<T> Result;
    Result.reserve(qsizetype(Order.size()));
    for (int Index : Order)
        Result << Tables[Index];
    return Result;
}

// "orders → payments → orders", with " (also: a, b)" for other members.
QString CycleText(const TDependencyOrder::TCycle& Cycle);
