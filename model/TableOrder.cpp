#include "TableOrder.h"

#include "ADODB.h"
#include "ADOUtils.h"

#include <QHash>
#include <QList>

void ArrangeByForeignKeys(const QStringList& Tables, TADODataSet& ForeignKeys, std::vector<int>& Order)
{
    // Look-ups go through a table of names, without regard to case, to the
    // entries that bear them, and each entry's place is kept up to date: the
    // first match is the entry of that name with the lowest place.
    const int Count = int(Tables.size());
    Order.resize(size_t(Count));
    std::vector<int> Place(static_cast<size_t>(Count));
    QHash<QString, QList<int>> Entries;
    for (int i = 0; i < Count; ++i) {
        Order[size_t(i)] = i;
        Place[size_t(i)] = i;
        Entries[Tables[i].toCaseFolded()].append(i);
    }
    auto IndexOf = [&](const QString& Name) {
        const auto Found = Entries.constFind(Name.toCaseFolded());
        if (Found == Entries.constEnd())
            return -1;
        int Best = -1;
        for (int Entry : *Found)
            if (Best < 0 || Place[size_t(Entry)] < Best)
                Best = Place[size_t(Entry)];
        return Best;
    };

    for (; !ForeignKeys.Eof(); ForeignKeys.Next()) {
        const QString Referenced = QualifiedTableName(ForeignKeys.FieldByName(QStringLiteral("PK_TABLE_SCHEMA")).AsString(),
                                                      ForeignKeys.FieldByName(QStringLiteral("PK_TABLE_NAME")).AsString());
        const QString Referencing = QualifiedTableName(ForeignKeys.FieldByName(QStringLiteral("FK_TABLE_SCHEMA")).AsString(),
                                                       ForeignKeys.FieldByName(QStringLiteral("FK_TABLE_NAME")).AsString());
        const int A = IndexOf(Referenced);
        const int B = IndexOf(Referencing);
        if (A < 0 || B < 0 || A >= B)
            continue;
        const int Target = A > 0 ? A - 1 : 0;
        const int Moving = Order[size_t(B)];
        for (int k = B; k > Target; --k) {
            Order[size_t(k)] = Order[size_t(k - 1)];
            Place[size_t(Order[size_t(k)])] = k;
        }
        Order[size_t(Target)] = Moving;
        Place[size_t(Moving)] = Target;
    }
}
