#include "TableOrder.h"

#include "ADODB.h"
#include "ADOUtils.h"
#include "Catalogue.h"

#include <QHash>
#include <QList>
#include <QSet>

#include <algorithm>
#include <functional>
#include <queue>

void ArrangeByForeignKeys(const QList<TTableName>& Tables, TADODataSet& ForeignKeys, std::vector<int>& Order,
                          const TIdentifierRules& Rules)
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
        Entries[Tables[i].ReadWith(Rules).Key()].append(i);
    }
    auto IndexOf = [&](const QString& Key) {
        const auto Found = Entries.constFind(Key);
        if (Found == Entries.constEnd())
            return -1;
        int Best = -1;
        for (int Entry : *Found)
            if (Best < 0 || Place[size_t(Entry)] < Best)
                Best = Place[size_t(Entry)];
        return Best;
    };

    for (; !ForeignKeys.Eof(); ForeignKeys.Next()) {
        const TKeyRowTables Row = KeyRowTables(ForeignKeys, Rules);
        const int A = IndexOf(TableKey(Row.PkSchema, Row.PkTable, Rules));
        const int B = IndexOf(TableKey(Row.FkSchema, Row.FkTable, Rules));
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

TListedTables::TListedTables(const QList<TTableName>& Tables, const TIdentifierRules& Rules) : FRules(Rules)
{
    FQualified.reserve(Tables.size());
    // Where a schema is a database, a name without it is the connected
    // database's table, which the catalogue names without one too.
    const bool SearchPath = !Rules.Database().SchemaIsDatabase();
    // insert replaces: walking backwards leaves the lowest index.
    for (int i = int(Tables.size()) - 1; i >= 0; --i) {
        const TTableName Table = Tables[i].ReadWith(Rules);
        FQualified.insert(Table.Key(), i);
        QList<TNamePart> Parts;
        if (SearchPath && Table.Parts(Parts) && Parts.size() == 1)
            FUnqualified.insert(PartKey(Parts[0], Rules), i);
    }
}

int TListedTables::IndexOf(const QString& CatalogueEntry) const
{
    const auto Found = FQualified.constFind(TableKey(CatalogueEntry, FRules));
    if (Found != FQualified.constEnd())
        return *Found;
    QList<TNamePart> Parts;
    if (FUnqualified.isEmpty() || !ParseTableEntry(CatalogueEntry, FRules, Parts))
        return -1;
    return FUnqualified.value(PartKey(Parts.last(), FRules), -1);
}

QList<TReference> ReadReferences(TADODataSet& ForeignKeys, const TIdentifierRules& Rules)
{
    QList<TReference> References;
    References.reserve(ForeignKeys.RecordCount());
    // Rewinds first, so the rowset may have been read before. Repeated rows for one key are kept;
    // the functions that use the list count them once.
    for (ForeignKeys.First(); !ForeignKeys.Eof(); ForeignKeys.Next()) {
        const TKeyRowTables Row = KeyRowTables(ForeignKeys, Rules);
        References.append({CatalogueEntry(Row.FkSchema, Row.FkTable, Rules),
                           CatalogueEntry(Row.PkSchema, Row.PkTable, Rules),
                           ForeignKeys.FieldByName(QStringLiteral("FK_NAME")).AsString()});
    }
    return References;
}

namespace {

// Edges r -> p between listed entries: entry r must stand above entry p.
// Duplicates (several column pairs, several keys) count once; an entry that
// references itself is kept apart.
struct TEdges {
    // Out[r] holds the list indexes of the entries that r references.
    std::vector<std::vector<int>> Out;
    QSet<int> Self;
};

TEdges ListedEdges(const QList<TTableName>& Tables, const QList<TReference>& References, const TIdentifierRules& Rules)
{
    const int Count = int(Tables.size());
    const TListedTables Listed(Tables, Rules);
    TEdges Edges;
    Edges.Out.resize(size_t(Count));
    QSet<qint64> Seen;
    for (const TReference& Ref : References) {
        const int R = Listed.IndexOf(Ref.Referencing);
        const int P = Listed.IndexOf(Ref.Referenced);
        if (R < 0 || P < 0)
            continue;
        // Left in Out, an edge from a group's first member to itself would end the search in
        // GroupCycles at once, with a cycle of one table.
        if (R == P) {
            Edges.Self.insert(R);
            continue;
        }
        // The pair packed into one number: with 10 entries, 3 -> 7 is 37. P is below Count, so no
        // two pairs share a number, and 64 bits hold the product.
        if (!Seen.contains(qint64(R) * Count + P)) {
            Seen.insert(qint64(R) * Count + P);
            Edges.Out[size_t(R)].push_back(P);
        }
    }
    return Edges;
}

// The strongly connected components: each entry's component, numbered from
// 0 (Tarjan, without recursion: a chain of thousands of tables must not
// exhaust the stack).
std::vector<int> StrongComponents(const std::vector<std::vector<int>>& Out, int& Components)
{
    const size_t Count = Out.size();
    // Index is the order of the visit, -1 before it. Low is the earliest visit found reachable
    // within the open part of the search. Component stays -1 until the entry's group closes.
    std::vector<int> Component(Count, -1), Index(Count, -1), Low(Count, 0);
    std::vector<int> Stack;
    std::vector<char> OnStack(Count, 0);
    // Each element is one suspended call: the entry, and the position of its next edge.
    std::vector<std::pair<int, size_t>> Calls;
    int Next = 0;
    Components = 0;
    for (int Root = 0; Root < int(Count); ++Root) {
        if (Index[size_t(Root)] >= 0)
            continue;
        Calls.assign(1, {Root, 0});
        Index[size_t(Root)] = Low[size_t(Root)] = Next++;
        Stack.push_back(Root);
        OnStack[size_t(Root)] = 1;
        while (!Calls.empty()) {
            // References into Calls, invalid once it grows or shrinks. That is why the loop
            // continues right after a push, and V is copied to Done before the pop.
            auto& [V, Edge] = Calls.back();
            if (Edge < Out[size_t(V)].size()) {
                const int W = Out[size_t(V)][Edge++];
                if (Index[size_t(W)] < 0) {
                    Index[size_t(W)] = Low[size_t(W)] = Next++;
                    Stack.push_back(W);
                    OnStack[size_t(W)] = 1;
                    Calls.push_back({W, 0});
                } else if (OnStack[size_t(W)]) {
                    // An entry already off the stack belongs to a closed group and must not lower
                    // Low, or separate groups would merge.
                    Low[size_t(V)] = std::min(Low[size_t(V)], Index[size_t(W)]);
                }
                continue;
            }
            const int Done = V;
            Calls.pop_back();
            // Hands the result to the caller, as a return from recursion would.
            if (!Calls.empty())
                Low[size_t(Calls.back().first)] = std::min(Low[size_t(Calls.back().first)], Low[size_t(Done)]);
            // Nothing earlier is reachable, so Done and all that lies above it on the stack form
            // one group. For 0 -> 1, 1 -> 0 and 1 -> 2, entry 2 closes first as component 0, then
            // 1 and 0 as component 1.
            if (Low[size_t(Done)] == Index[size_t(Done)]) {
                int W;
                do {
                    W = Stack.back();
                    Stack.pop_back();
                    OnStack[size_t(W)] = 0;
                    Component[size_t(W)] = Components;
                } while (W != Done);
                ++Components;
            }
        }
    }
    return Component;
}

// Each component's members in list order, all in one array (a whole
// database makes tens of thousands of components, mostly of one table); a
// component stands where its first member stands.
class TComponentMembers {
public:
    // A counting sort: sizes, then running sums as start positions, then the fill. Component {0,
    // 1, 0} gives FStart {0, 2, 3} and FList {0, 2, 1}. The last element of FStart is the end of
    // the last component.
    TComponentMembers(const std::vector<int>& Component, int Components)
        : FStart(size_t(Components) + 1, 0), FList(Component.size())
    {
        for (int C : Component)
            ++FStart[size_t(C) + 1];
        for (size_t C = 1; C < FStart.size(); ++C)
            FStart[C] += FStart[C - 1];
        std::vector<int> Fill(FStart.begin(), FStart.end() - 1);
        for (size_t i = 0; i < Component.size(); ++i)
            FList[size_t(Fill[size_t(Component[i])]++)] = int(i);
    }
    std::vector<int>::const_iterator Begin(int C) const { return FList.begin() + FStart[size_t(C)]; }
    std::vector<int>::const_iterator End(int C) const { return FList.begin() + FStart[size_t(C) + 1]; }
    // The lowest list index, since the fill runs upwards. No component is empty, so there is
    // always one to read.
    int First(int C) const { return *Begin(C); }
    int Size(int C) const { return FStart[size_t(C) + 1] - FStart[size_t(C)]; }

private:
    std::vector<int> FStart;
    std::vector<int> FList;
};

// Kahn's order of the components, always taking the ready one that stands
// first; the entries in that order, each component's members together.
std::vector<int> ComponentOrder(const std::vector<std::vector<int>>& Out, const std::vector<int>& Component,
                                const TComponentMembers& Members, int Components)
{
    std::vector<int> InDegree(size_t(Components), 0);
    std::vector<std::vector<int>> Successors(static_cast<size_t>(Components));
    QSet<qint64> Seen;
    for (size_t R = 0; R < Out.size(); ++R)
        for (int P : Out[R]) {
            const int A = Component[R], B = Component[size_t(P)];
            if (A == B || Seen.contains(qint64(A) * Components + B))
                continue;
            Seen.insert(qint64(A) * Components + B);
            // Successors and InDegree must grow together: each arrow counted in here is counted
            // out once when its source is taken, or a component would never become ready.
            Successors[size_t(A)].push_back(B);
            ++InDegree[size_t(B)];
        }
    std::vector<int> Order;
    Order.reserve(Out.size());
    // The queue puts its greatest element on top, so the reversed comparison brings up the
    // component that stands first in the list.
    auto Later = [&](int A, int B) { return Members.First(A) > Members.First(B); };
    std::priority_queue<int, std::vector<int>, decltype(Later)> Ready(Later);
    for (int C = 0; C < Components; ++C)
        if (InDegree[size_t(C)] == 0)
            Ready.push(C);
    // Components cannot form a cycle among themselves, so each one becomes ready and Order ends up
    // with every entry. With a, b, c, where b references a, the queue starts with b and c; taking
    // b frees a, which stands before c: b, a, c.
    while (!Ready.empty()) {
        const int C = Ready.top();
        Ready.pop();
        Order.insert(Order.end(), Members.Begin(C), Members.End(C));
        for (int D : Successors[size_t(C)])
            if (--InDegree[size_t(D)] == 0)
                Ready.push(D);
    }
    return Order;
}

// One cycle through each group of more than one entry, in list order of the
// groups: a breadth-first search from the group's first member back to it
// within the group finds the shortest such cycle.
QList<TDependencyOrder::TCycle> GroupCycles(const QList<TTableName>& Tables, const std::vector<std::vector<int>>& Out,
                                            const std::vector<int>& Component, const TComponentMembers& Members,
                                            int Components)
{
    std::vector<int> GroupsInOrder;
    for (int C = 0; C < Components; ++C)
        if (Members.Size(C) > 1)
            GroupsInOrder.push_back(C);
    std::sort(GroupsInOrder.begin(), GroupsInOrder.end(),
              [&](int A, int B) { return Members.First(A) < Members.First(B); });
    QList<TDependencyOrder::TCycle> Cycles;
    for (int C : GroupsInOrder) {
        const int Start = Members.First(C);
        QHash<int, int> Parent;
        std::vector<int> Queue{Start};
        // The member whose edge leads back to Start. In a group of more than one entry there is
        // always such an edge, so the search ends with it set.
        int Last = -1;
        for (size_t Head = 0; Head < Queue.size() && Last < 0; ++Head)
            for (int W : Out[size_t(Queue[Head])]) {
                if (Component[size_t(W)] != C)
                    continue;
                if (W == Start) {
                    Last = Queue[Head];
                    break;
                }
                // The first visit comes by a shortest way, so a later one must not replace the
                // parent.
                if (!Parent.contains(W)) {
                    Parent.insert(W, Queue[Head]);
                    Queue.push_back(W);
                }
            }
        // Goes back from Last through the parents, putting each entry right behind Start. With
        // Start 0, Last 2 and parents 2 to 1 and 1 to 0, the path grows from {0, 2} to {0, 1, 2},
        // and closes as {0, 1, 2, 0}.
        std::vector<int> Path{Start};
        for (int V = Last; V != Start; V = Parent.value(V))
            Path.insert(Path.begin() + 1, V);
        Path.push_back(Start);
        TDependencyOrder::TCycle Cycle;
        for (int V : Path)
            Cycle.Path << Tables[V].Entry();
        // The shortest cycle may miss part of the group; those members are named apart.
        for (auto Member = Members.Begin(C); Member != Members.End(C); ++Member)
            if (std::find(Path.begin(), Path.end(), *Member) == Path.end())
                Cycle.OtherMembers << Tables[*Member].Entry();
        Cycles.append(Cycle);
    }
    return Cycles;
}

} // namespace

TDependencyOrder SortByDependencies(const QList<TTableName>& Tables, const QList<TReference>& References,
                                    const TIdentifierRules& Rules)
{
    const TEdges Edges = ListedEdges(Tables, References, Rules);
    int Components = 0;
    const std::vector<int> Component = StrongComponents(Edges.Out, Components);
    const TComponentMembers Members(Component, Components);

    TDependencyOrder Result;
    // Holds every entry even where there are cycles; the members of a group keep their list order
    // among themselves.
    Result.Order = ComponentOrder(Edges.Out, Component, Members, Components);
    Result.Cycles = GroupCycles(Tables, Edges.Out, Component, Members, Components);
    // A QSet has no fixed order; sorting gives list order and the same output each time.
    QList<int> SelfInOrder(Edges.Self.begin(), Edges.Self.end());
    std::sort(SelfInOrder.begin(), SelfInOrder.end());
    for (int V : SelfInOrder)
        Result.SelfReferencing << Tables[V].Entry();
    return Result;
}

int KeysPointingDownwards(const QList<TTableName>& Tables, const QList<TReference>& References,
                          const TIdentifierRules& Rules)
{
    const TListedTables Listed(Tables, Rules);
    QSet<QString> Counted;
    for (const TReference& Ref : References) {
        const int R = Listed.IndexOf(Ref.Referencing);
        const int P = Listed.IndexOf(Ref.Referenced);
        // R equal to P is a table that references itself, which no order could change.
        if (R < 0 || P < 0 || R <= P)
            continue;
        // The key's name is part of the text, so the column pairs of one key count once, while two
        // keys between the same tables count as two.
        Counted.insert(QString::number(R) + QLatin1Char(' ') + QString::number(P) + QLatin1Char(' ') + Ref.Name);
    }
    return int(Counted.size());
}

QString CycleText(const TDependencyOrder::TCycle& Cycle)
{
    // The path already ends with its first table, so the text reads "a → b → a (also: c)".
    QString Text = Cycle.Path.join(QStringLiteral(" \u2192 "));
    if (!Cycle.OtherMembers.isEmpty())
        Text += QStringLiteral(" (also: %1)").arg(Cycle.OtherMembers.join(QStringLiteral(", ")));
    return Text;
}

