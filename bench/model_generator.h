#pragma once

#include <string>

// Writes a synthetic model package in the bundled format into a folder, for
// benchmarks: a specification file, package schema files of memory blocks
// whose commands cover the codec families, and a constant table.
//
// The package is found as model code kGeneratedModel, main version 1,
// country 1, once the application folder points at the folder and the
// string store names the model (see UseGeneratedModel).
struct GeneratedModelOptions {
    int memoryBlocks = 400;     // descriptors
    int commandsPerBlock = 10;  // commands per descriptor dictionary
    int entriesPerCommand = 64; // K1 count of each command
};

constexpr int kGeneratedModel = 99;

// Writes the package; returns the folder (ends with '/').
std::string WriteGeneratedModel(const std::string& folder, const GeneratedModelOptions& options);

// Points the application folder at the generated package and names its model
// in the string store. The shipped store must have been read before.
void UseGeneratedModel(const std::string& folder);
// Back to the bundled package.
void UseBundledModels();
