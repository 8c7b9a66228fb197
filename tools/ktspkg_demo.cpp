// Walk-through of the library on the bundled sample model, for a new user.
#include "api/package_api.h"
#include "platform/app_folder.h"
#include "platform/error.h"

#include <cstdio>

int main() {
    // Every call between Instance and Destroy only reads a setting and prints it as is; no schema
    // or database is loaded first.
    CPackageAPI* api = CPackageAPI::Instance();
    std::printf("ktspkg demo\n");
    std::printf("  model package folder : %s\n", KtsAppFolderNarrow().c_str());
    // The debug flags print in hexadecimal, every other setting in decimal.
    std::printf("  debug flags          : 0x%X\n", api->GetDebugFlags());
    std::printf("  login mode           : %d (stored %d)\n", api->GetLoginMode(),
                api->GetStoredLoginMode());
    std::printf("  system data list max : %d\n", api->GetSystemDataListMax());
    std::printf("  item data list max   : %d\n", api->GetItemDataListMax());
    std::printf("  system model         : %d (no schema loaded)\n", api->GetSystemModel());
    CPackageAPI::Destroy();
    return 0;
}
