// Stands for a driver library that a project file names by its path: loading
// it runs its initialiser, which leaves a marker file where CLEARHOLD_MARKER
// says. It is no driver, so a connection through it then fails.
#include <cstdio>
#include <cstdlib>

__attribute__((constructor)) static void LeaveMarker()
{
    const char* Path = std::getenv("CLEARHOLD_MARKER");
    if (!Path)
        return;
    if (FILE* File = std::fopen(Path, "w")) {
        std::fputs("loaded\n", File);
        std::fclose(File);
    }
}
