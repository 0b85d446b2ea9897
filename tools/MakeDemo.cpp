// Writes a project file for a SQLite database, with the program's own
// project writer, so that scripts never spell the file's keys themselves:
//   make-demo DATABASE PROJECT TABLE...
// The project empties the tables in the order given, in one transaction,
// with the database's foreign keys enforced.
#include "Exceptions.h"
#include "Project.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication Application(argc, argv);
    const QStringList Arguments = QCoreApplication::arguments().mid(1);
    if (Arguments.size() < 3) {
        std::fprintf(stderr, "usage: make-demo DATABASE PROJECT TABLE...\n");
        return 2;
    }
    TProject Project;
    Project.SetConnectionString(
        QStringLiteral("Driver=SQLite3;Database=%1;FKSupport=1").arg(QFileInfo(Arguments[0]).absoluteFilePath()));
    Project.SetTransaction(true);
    Project.SetTableList(Arguments.mid(2));
    try {
        Project.SaveToFile(Arguments[1]);
    } catch (const Exception& E) {
        std::fprintf(stderr, "make-demo: %s\n", qPrintable(E.Message()));
        return 1;
    }
    return 0;
}
