#pragma once

#include <QString>

struct TPreparedRun;

// The plan as a Graphviz graph (the dot language): the listed tables in run
// order, the foreign keys between them (those of a cycle in red, those that
// point against the order in orange), the unlisted tables that reference a
// listed one (dashed: red where they block its delete, orange where the
// delete cascades into them), missing tables, and the tables a whole-schema
// list kept out (grey).
QString PlanGraph(const TPreparedRun& Prepared);
