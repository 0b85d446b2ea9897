#include "PlanGraph.h"

#include "PreparedRun.h"
#include "TableOrder.h"

#include <QHash>
#include <QLocale>
#include <QSet>

namespace {

// A name as a dot string: quoted, its quotes and backslashes escaped, and no
// line end that would end the statement.
QString Quoted(QString Text)
{
    Text.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    Text.replace(QLatin1Char('"'), QLatin1String("\\\""));
    Text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    Text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return QLatin1Char('"') + Text + QLatin1Char('"');
}

// Lines of a label, each escaped, joined by dot's own line break.
QString QuotedLines(const QStringList& Lines)
{
    QStringList Parts;
    for (const QString& Line : Lines)
        Parts << Quoted(Line).mid(1).chopped(1);
    return QLatin1Char('"') + Parts.join(QLatin1String("\\n")) + QLatin1Char('"');
}

QString KeyLabel(const TForeignKey& Key)
{
    return Key.Name.isEmpty() ? Key.Columns.join(QStringLiteral(", ")) : Key.Name;
}

} // namespace

QString PlanGraph(const TPreparedRun& Prepared)
{
    const QList<TTableName> Names = Prepared.TableNames();
    const TListedTables Listed(Names, Prepared.Rules);
    // The keys that findings name, by what they say.
    QSet<QString> CycleKeys, WrongWay;
    QSet<QString> CycleTables;
    const auto Identity = [](const TForeignKey& Key) {
        return Key.Referencing + QChar(0) + Key.Referenced + QChar(0) + Key.Name;
    };
    for (const TPlanFinding& Finding : Prepared.Plan.Findings) {
        if (Finding.Kind == TFindingKind::fkCycle)
            for (const QString& Table : Finding.Tables)
                CycleTables.insert(Table);
        for (int Index : Finding.Keys) {
            if (Index < 0 || Index >= Prepared.Plan.Keys.size())
                continue;
            if (Finding.Kind == TFindingKind::fkCycle || Finding.Kind == TFindingKind::fkSelfReference)
                CycleKeys.insert(Identity(Prepared.Plan.Keys[Index]));
            else if (Finding.Kind == TFindingKind::fkWrongOrder)
                WrongWay.insert(Identity(Prepared.Plan.Keys[Index]));
        }
    }

    QStringList Lines;
    Lines << QStringLiteral("digraph plan {")
          << QStringLiteral("  graph [rankdir=LR, fontname=\"Helvetica\", label=%1, labelloc=t];")
                 .arg(Quoted(QStringLiteral("The run's tables in their order; an arrow goes from a table to the one "
                                            "its foreign key references")))
          << QStringLiteral("  node [shape=box, style=\"rounded,filled\", fillcolor=\"#eef3fb\", fontname=\"Helvetica\"];")
          << QStringLiteral("  edge [fontname=\"Helvetica\", fontsize=10];");
    const QLocale English(QLocale::English);
    for (int Place = 0; Place < Prepared.Tables.size(); ++Place) {
        const QString Entry = Prepared.Tables[Place].Name.Entry();
        const TPlanTable* Planned = Place < Prepared.Plan.Tables.size() ? &Prepared.Plan.Tables[Place] : nullptr;
        QStringList Label{QStringLiteral("%1. %2").arg(Place + 1).arg(Entry)};
        QStringList Style;
        if (Planned && !Planned->Exists) {
            Label << QStringLiteral("missing");
            Style << QStringLiteral("color=red, fillcolor=\"#fdecea\", style=\"rounded,filled,dashed\"");
        } else if (Planned && Planned->Rows >= 0) {
            Label << QStringLiteral("%1 %2").arg(English.toString(Planned->Rows),
                                                 Planned->Rows == 1 ? QStringLiteral("row") : QStringLiteral("rows"));
        }
        if (!Prepared.Tables[Place].Refusal.isEmpty())
            Style << QStringLiteral("color=red, penwidth=2");
        else if (CycleTables.contains(Entry))
            Style << QStringLiteral("color=red");
        Lines << QStringLiteral("  %1 [label=%2%3];")
                     .arg(Quoted(Entry), QuotedLines(Label),
                          Style.isEmpty() ? QString() : QStringLiteral(", ") + Style.join(QStringLiteral(", ")));
    }
    // The run's order, as an invisible chain that keeps the tables in it.
    for (int Place = 1; Place < Prepared.Tables.size(); ++Place)
        Lines << QStringLiteral("  %1 -> %2 [style=invis, weight=10];")
                     .arg(Quoted(Prepared.Tables[Place - 1].Name.Entry()), Quoted(Prepared.Tables[Place].Name.Entry()));

    QSet<QString> Unlisted;
    for (const TForeignKey& Key : Prepared.Keys) {
        const int Child = Listed.IndexOf(Key.Referencing);
        const int Parent = Listed.IndexOf(Key.Referenced);
        if (Parent < 0)
            continue; // a listed table referencing one outside the list: its delete is harmless
        const QString To = Names[Parent].Entry();
        if (Child < 0) {
            const bool Blocks = BlocksDelete(Key.DeleteRule);
            if (!Unlisted.contains(Key.Referencing)) {
                Unlisted.insert(Key.Referencing);
                Lines << QStringLiteral("  %1 [label=%2, style=\"rounded,dashed\", fillcolor=white];")
                             .arg(Quoted(Key.Referencing),
                                  QuotedLines({Key.Referencing, QStringLiteral("not listed")}));
            }
            Lines << QStringLiteral("  %1 -> %2 [label=%3, style=dashed, color=%4];")
                         .arg(Quoted(Key.Referencing), Quoted(To),
                              Quoted(KeyLabel(Key) + (Blocks ? QStringLiteral(" (blocks)") : QStringLiteral(" (cascades)"))),
                              Blocks ? QStringLiteral("red") : QStringLiteral("orange"));
            continue;
        }
        const QString Color = CycleKeys.contains(Identity(Key)) ? QStringLiteral("red")
                              : WrongWay.contains(Identity(Key)) ? QStringLiteral("orange")
                                                                 : QStringLiteral("\"#4a6fa5\"");
        Lines << QStringLiteral("  %1 -> %2 [label=%3, color=%4, constraint=false];")
                     .arg(Quoted(Names[Child].Entry()), Quoted(To), Quoted(KeyLabel(Key)), Color);
    }
    // What a whole-schema list kept out.
    if (const std::optional<TListOutcome>& Kept = Prepared.Listed) {
        const QStringList Out = Kept->ExtensionTables + Kept->MigrationTables;
        if (!Out.isEmpty()) {
            Lines << QStringLiteral("  subgraph cluster_kept {")
                  << QStringLiteral("    label=\"kept\"; color=grey; fontcolor=grey;");
            for (const QString& Table : Out)
                Lines << QStringLiteral("    %1 [color=grey, fontcolor=grey, fillcolor=\"#f2f2f2\"];").arg(Quoted(Table));
            Lines << QStringLiteral("  }");
        }
    }
    Lines << QStringLiteral("}");
    return Lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}
