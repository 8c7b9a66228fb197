#pragma once

// The API's form of a version record: country code, main version number,
// sub version number, model code.
struct tagVersionInfo {
    int nCountry = 0;
    int nMainVersion = 0;
    int nSubVersion = 0;
    int nModel = 0;
};
