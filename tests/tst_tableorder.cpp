/*
 * Runs the dependency sort over small hand-made table lists and checks where each table lands.
 * References turns short key strings into the sort's input, SortByDependencies returns positions
 * and cycles, and Reordered turns the positions back into names to compare. The expected orders
 * put a referencing child ahead of its parent. KeysPointingDownwards, tested on its own in
 * downwards, also gives sort a second check. Qt Test feeds sort and downwards from their _data
 * slots, so column names and types have to match the QFETCH calls.
 */
#include "TableOrder.h"

#include <QtTest>

// The dependency sort on its own: names and references in, an order and the
// cycles out.

namespace {

// References written "child>parent": the child references the parent.
QList<TReference> References(const QStringList& Keys)
{
    QList<TReference> List;
    // Splits at the first '>': "orders>payments" gives child orders and parent payments. Quotes
    // and dots pass through untouched, so splitting names into parts is left to the code under
    // test.
    for (const QString& Key : Keys)
        List.append({Key.section('>', 0, 0), Key.section('>', 1), QString()});
    return List;
}

} // namespace

class tst_tableorder : public QObject {
    Q_OBJECT
private slots:
    void sort_data();
    void sort();
    void downwards_data();
    void downwards();
    void longChainAndWideFan();
};

void tst_tableorder::sort_data()
{
    QTest::addColumn<QStringList>("tables");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("sorted");
    QTest::addColumn<QStringList>("cycles");

    QTest::newRow("empty") << QStringList() << QStringList{"a>b"} << QStringList() << QStringList();
    QTest::newRow("already right") << QStringList{"c", "b", "a"} << QStringList{"c>b", "b>a"}
                                   << QStringList{"c", "b", "a"} << QStringList();
    QTest::newRow("chain of five, parents first")
        << QStringList{"l1", "l2", "l3", "l4", "l5"} << QStringList{"l2>l1", "l3>l2", "l4>l3", "l5>l4"}
        << QStringList{"l5", "l4", "l3", "l2", "l1"} << QStringList();
    QTest::newRow("diamond") << QStringList{"top", "left", "right", "bottom"}
                             << QStringList{"left>top", "right>top", "bottom>left", "bottom>right"}
                             << QStringList{"bottom", "left", "right", "top"} << QStringList();
    QTest::newRow("independent chains keep their relative order")
        << QStringList{"x", "a", "y", "b", "z"} << QStringList{"b>a", "z>y"}
        << QStringList{"x", "b", "a", "z", "y"} << QStringList();
    // Of the tables not waiting for a child, the expected order takes the one listed first. After
    // u, parent still waits for child, so v goes next, then child, which frees parent ahead of w.
    QTest::newRow("unrelated entries stay put") << QStringList{"u", "parent", "v", "child", "w"}
                                                << QStringList{"child>parent"}
                                                << QStringList{"u", "v", "child", "parent", "w"} << QStringList();
    QTest::newRow("self-reference ignored") << QStringList{"employee", "dept"}
                                            << QStringList{"employee>employee", "employee>dept"}
                                            << QStringList{"employee", "dept"} << QStringList();
    // b is not in the list, so c>b and b>a both drop out and do not add up to c before a.
    QTest::newRow("unlisted table in the middle of a chain")
        << QStringList{"a", "c"} << QStringList{"c>b", "b>a"} << QStringList{"a", "c"} << QStringList();
    // The key's parent matches both Parent and PARENT. It binds to the first, which then waits for
    // child, while PARENT is free at once.
    QTest::newRow("names differing in case: the first match")
        << QStringList{"Parent", "PARENT", "child"} << QStringList{"child>parent"}
        << QStringList{"PARENT", "child", "Parent"} << QStringList();
    QTest::newRow("schema-qualified, case-insensitive")
        << QStringList{"public.Customer", "billing.Invoice"} << QStringList{"billing.invoice>public.customer"}
        << QStringList{"billing.Invoice", "public.Customer"} << QStringList();
    QTest::newRow("quoted entries found by their parts")
        << QStringList{"public.\"Customer\"", "\"billing\".invoice"} << QStringList{"billing.invoice>public.customer"}
        << QStringList{"\"billing\".invoice", "public.\"Customer\""} << QStringList();
    // Both tables were once listed as s.x.t; each is now one table.
    QTest::newRow("a dot inside a quoted part")
        << QStringList{"s.\"x.t\"", "s.x.t", "\"s.x\".t"} << QStringList{"\"s.x\".t>s.\"x.t\""}
        << QStringList{"s.x.t", "\"s.x\".t", "s.\"x.t\""} << QStringList();
    QTest::newRow("two-table cycle, the rest sorted")
        << QStringList{"parent", "orders", "payments", "child"}
        << QStringList{"orders>payments", "payments>orders", "child>parent"}
        << QStringList{"orders", "payments", "child", "parent"}
        << QStringList{"orders \u2192 payments \u2192 orders"};
    // The cycle moves as one block: leaf references c, so it precedes all three, and a references
    // root, so root follows them.
    QTest::newRow("three-table cycle placed where the rest allows")
        << QStringList{"root", "a", "b", "c", "leaf"}
        << QStringList{"a>b", "b>c", "c>a", "a>root", "leaf>c"}
        << QStringList{"leaf", "a", "b", "c", "root"} << QStringList{"a \u2192 b \u2192 c \u2192 a"};
    // The second text begins with r, which is listed before s, although the key s>r comes first.
    QTest::newRow("two cycles, each named")
        << QStringList{"p", "q", "r", "s"} << QStringList{"p>q", "q>p", "s>r", "r>s"}
        << QStringList{"p", "q", "r", "s"}
        << QStringList{"p \u2192 q \u2192 p", "r \u2192 s \u2192 r"};
    // c references a and is referenced by b, so it is tied into the group but lies outside the
    // cycle that is named, a to b and back.
    QTest::newRow("a group larger than its cycle")
        << QStringList{"a", "b", "c"} << QStringList{"a>b", "b>a", "b>c", "c>a"} << QStringList{"a", "b", "c"}
        << QStringList{"a \u2192 b \u2192 a (also: c)"};
}

void tst_tableorder::sort()
{
    QFETCH(QStringList, tables);
    QFETCH(QStringList, keys);
    QFETCH(QStringList, sorted);
    QFETCH(QStringList, cycles);
    const TDependencyOrder Result = SortByDependencies(TableNames(tables), References(keys));
    // Result.Order holds positions in tables, not names: Parent, PARENT, child comes back as 1, 2,
    // 0.
    const QStringList Order = Reordered(tables, Result.Order);
    QCOMPARE(Order, sorted);
    QStringList Named;
    for (const auto& Cycle : Result.Cycles)
        Named << CycleText(Cycle);
    QCOMPARE(Named, cycles);
    // Without cycles, no key points downwards any more (where every name is
    // listed once: with two entries of one name, the first match moves).
    QSet<QString> Folded;
    // Parent and PARENT fold to one name, so that row has 2 folded names against 3 tables and
    // skips the check below.
    for (const QString& Table : tables)
        Folded.insert(Table.toCaseFolded());
    if (cycles.isEmpty() && Folded.size() == tables.size())
        QCOMPARE(KeysPointingDownwards(TableNames(Order), References(keys)), 0);
}

void tst_tableorder::downwards_data()
{
    QTest::addColumn<QStringList>("tables");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<int>("count");
    QTest::newRow("none") << QStringList{"child", "parent"} << QStringList{"child>parent"} << 0;
    QTest::newRow("one") << QStringList{"parent", "child"} << QStringList{"child>parent"} << 1;
    QTest::newRow("column pairs of one key count once")
        << QStringList{"parent", "child"} << QStringList{"child>parent", "child>parent"} << 1;
    QTest::newRow("self and unlisted ignored") << QStringList{"a", "b"} << QStringList{"a>a", "b>x", "x>a"} << 0;
    // b stands at 1, below c at 0, and a at 2, below b at 1: two keys. c>x has an unlisted parent
    // and is not counted.
    QTest::newRow("two") << QStringList{"c", "b", "a"} << QStringList{"b>c", "a>b", "c>x"} << 2;
}

void tst_tableorder::downwards()
{
    QFETCH(QStringList, tables);
    QFETCH(QStringList, keys);
    QFETCH(int, count);
    QCOMPARE(KeysPointingDownwards(TableNames(tables), References(keys)), count);
}

// A chain of 20,000 (no recursion to run out of stack) and one parent with
// 20,000 children.
void tst_tableorder::longChainAndWideFan()
{
    QStringList Tables, Keys;
    for (int i = 0; i < 20000; ++i) {
        Tables << QString("t%1").arg(i);
        // Each table references the one before it, so the last, at position 19999, has to come
        // first and the order is a full reversal.
        if (i > 0)
            Keys << QString("t%1>t%2").arg(i).arg(i - 1);
    }
    TDependencyOrder Result = SortByDependencies(TableNames(Tables), References(Keys));
    QCOMPARE(Result.Order.front(), 19999);
    QCOMPARE(Result.Order.back(), 0);
    QVERIFY(Result.Cycles.isEmpty());

    // Now t0 is the only parent. The children keep their list order, so position 1 leads and
    // position 0 goes last.
    Keys.clear();
    for (int i = 1; i < 20000; ++i)
        Keys << QString("t%1>t0").arg(i);
    Result = SortByDependencies(TableNames(Tables), References(Keys));
    QCOMPARE(Result.Order.front(), 1);
    QCOMPARE(Result.Order.back(), 0);
}

QTEST_GUILESS_MAIN(tst_tableorder)
#include "tst_tableorder.moc"
