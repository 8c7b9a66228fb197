#pragma once

#include "platform/version_info.h"

#include <string>

// Builds a model's default database file from its schema files and defaults:
// the model is loaded without its default data, the default combinations go
// into the saved images, the current images take them, and the
// DefaultPersistent memory blocks are saved without a session trailer.
// Uses (and destroys at the end) the API's single instance. 1 on success;
// on failure the error object tells why.
int KtsBuildDefaultDatabase(const tagVersionInfo& version, const std::wstring& output);
