// A project written over whatever a file held reads back exactly as it was
// written; a save that is refused leaves the file byte for byte.
#include "Exceptions.h"
#include "Project.h"
#include "FuzzSupport.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>

namespace {

// At most 64 bytes are taken from the input. Bytes that are not valid UTF-8 turn into replacement
// characters, so the project starts from text that can be encoded again.
QString Text(FuzzedDataProvider& Input)
{
    return QString::fromUtf8(Input.ConsumeRandomLengthString(64));
}

// Gives 0 to 8 lines; a line may be empty or contain line breaks of its own.
QStringList Lines(FuzzedDataProvider& Input)
{
    QStringList List;
    const int Count = Input.ConsumeIntegralInRange(0, 8);
    for (int i = 0; i < Count; ++i)
        List << Text(Input);
    return List;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    FuzzedDataProvider Input(Data, Size);
    TProject Saved;
    Saved.SetConnectionString(Text(Input));
    Saved.SetTransaction(Input.ConsumeBool());
    Saved.CommandText() = Lines(Input);
    Saved.SetTableList(Lines(Input));
    // Taken last, since it uses up the input: the remainder is the old content of the file.
    const QByteArray Before = QByteArray::fromStdString(Input.ConsumeRemainingBytesAsString());

    const QString Path = FuzzFile(QStringLiteral("roundtrip.clh"));
    WriteBytes(Path, Before);
    try {
        Saved.SaveToFile(Path);
    } catch (const Exception&) {
        if (ReadBytes(Path) != Before)
            std::abort();
        return 0;
    }
    TProject Loaded;
    // Outside the try block on purpose: a file just saved must load, so an Exception here ends the
    // run as a failure.
    Loaded.LoadFromFile(Path);
    if (Loaded.ConnectionString() != Saved.ConnectionString() || Loaded.Transaction() != Saved.Transaction()
        || Loaded.CommandText() != Saved.CommandText() || Loaded.TableList() != Saved.TableList())
        std::abort();
    return 0;
}
