#pragma once

#include <string>

// The application folder: the model package folder that prefixes schema
// paths, holds the string store and the settings file, and receives log
// files. It is $KTSPKG_HOME when set, else the models/ folder of the source
// tree, else the installed package folder. Always ends with '/'.
std::wstring KtsAppFolder();
std::string KtsAppFolderNarrow();
// Overrides the folder (tests, tools); an empty text returns to the default.
void KtsSetAppFolder(const std::string& folder);

// Conversions between wide text and narrow UTF-8 text.
std::string KtsNarrow(const std::wstring& text);
std::wstring KtsWiden(const std::string& text);
