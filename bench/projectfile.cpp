// Times saving a project with many tables against opening it, and prints
// save/open. Saving writes each section in one pass: it must grow with the
// file, as opening does.
//
//   bench_projectfile [runs]

#include "BenchSupport.h"
#include "Project.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication App(argc, argv);
    const int Runs = ::Runs(argc, argv, 5);
    QTemporaryDir Dir;
    for (int Count : {1000, 10000, 50000}) {
        TProject Project;
        Project.SetConnectionString("Driver=SQLite3;Database=/tmp/bench.db");
        QStringList Tables;
        for (int i = 0; i < Count; ++i)
            Tables << QString("schema_%1.table_with_a_name_%2").arg(i % 7).arg(i);
        Project.SetTableList(Tables);
        const QString Path = Dir.filePath(QString("p%1.clh").arg(Count));
        Project.SaveToFile(Path); // the file exists: each save replaces its sections
        std::vector<double> Save, Open;
        for (int r = 0; r < Runs; ++r) {
            Open.push_back(Seconds([&] {
                TProject Loaded;
                Loaded.LoadFromFile(Path);
                if (Loaded.TableList().size() != Count)
                    Die("the project did not read back");
            }));
            Save.push_back(Seconds([&] { Project.SaveToFile(Path); }));
        }
        const QString Case = QString("save %1 tables, against open").arg(Count);
        std::printf("%-40s save %.3f s  open %.3f s  ratio %.2f  (goal <= 3)\n", qPrintable(Case), Median(Save),
                    Median(Open), Median(Save) / Median(Open));
        std::fflush(stdout);
    }
    return 0;
}
