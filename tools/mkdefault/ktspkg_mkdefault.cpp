// Builds a model's default database file from its schema files and defaults.
//
//   ktspkg-mkdefault MODEL MAINVERSION COUNTRY OUTPUT
//
// The bundled models' default.dat files are made this way (see models/README.md).
#include "handlers/default_database.h"
#include "platform/app_folder.h"
#include "platform/error.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: ktspkg-mkdefault MODEL MAINVERSION COUNTRY OUTPUT\n");
        return 2;
    }
    tagVersionInfo info;
    info.nModel = std::atoi(argv[1]);
    info.nMainVersion = std::atoi(argv[2]);
    info.nCountry = std::atoi(argv[3]);
    if (!KtsBuildDefaultDatabase(info, KtsWiden(argv[4]))) {
        std::fprintf(stderr, "ktspkg-mkdefault: %s\n",
                     KtsNarrow(CError::Instance()->GetLastError()).c_str());
        return 1;
    }
    return 0;
}
