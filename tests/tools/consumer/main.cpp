// Uses the installed library: one API instance, the model of the loaded
// schema (11 while none is loaded), and the instance destroyed again.
#include "api/package_api.h"

#include <cstdio>

int main() {
    CPackageAPI* api = CPackageAPI::Instance();
    if (api == nullptr) return 1;
    std::printf("GetSystemModel() == %d\n", api->GetSystemModel());
    CPackageAPI::Destroy();
    return 0;
}
