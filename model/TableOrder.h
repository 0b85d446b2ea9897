#pragma once

#include <QStringList>
#include <vector>

class TADODataSet;

// Orders of a table list drawn from the database's foreign keys.

// One pass over the foreign-key rows, in their order: a listed referencing
// table standing below the table it references moves to the place above it
// (a-1, or 0). Order[i] is the original index of the entry now at place i;
// it holds the moves made so far also when reading a row fails.
void ArrangeByForeignKeys(const QStringList& Tables, TADODataSet& ForeignKeys, std::vector<int>& Order);
