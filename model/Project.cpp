/*
 * Gives a new or cleared project its defaults, including a delete template and transactions on.
 */
#include "Project.h"

TProject::TProject()
{
    ClearAll();
}

void TProject::ClearAll()
{
    FFileName.clear();
    FConnectionString.clear();
    FCommandText = QStringList{QStringLiteral("delete from %TABLE%")};
    FTransaction = true;
    FTableList.clear();
}
