#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes a synthetic model package in the bundled format into a folder, for
// benchmarks (never checked in): a specification file, a constant table,
// the version record (MB 1), a hardware configuration (MB 2, ConfigID) and
// package schema files of memory blocks of every kind that holds data,
// whose commands cover the codec families.
//
// The package is found as model code kGeneratedModel, main version 1,
// country 1, once the application folder points at the folder and the
// string store names the model (see UseGeneratedModel).
struct GeneratedModelOptions {
    // Memory blocks in all, MB 1 and MB 2 included.
    int memoryBlocks = 420;
    // Commands per dictionary.
    int commandsPerBlock = 10;
    // K1 count of the commands of a single-block descriptor (DataID,
    // SystemID, the DataID inside a SystemKeyID).
    int entriesPerCommand = 300;
    // Blocks (ports, users) of each PortID and UserID; their commands have
    // entriesPerCommand / blocksPerPortBlock K2 entries per block.
    int blocksPerPortBlock = 64;
    // How many descriptors of each of the kinds MaintenanceID,
    // BalticMaintenanceID, DynamicSystemID and SystemKeyID; the rest are
    // DataID, SystemID, PortID and UserID in turn.
    int blocksPerSpecialKind = 12;
    // Blocks that the data sections give each MaintenanceID and
    // BalticMaintenanceID (see MaintenanceSection). A BalticMaintenanceID
    // finds a block by its block number, the command's first key, and keeps
    // that key: its commands have that many K1 values, all on the block's
    // one record.
    int maintenanceBlocks = 64;
    int balticBlocks = 32;
};

constexpr int kGeneratedModel = 99;
constexpr int kGeneratedMainVersion = 1;
constexpr int kGeneratedCountry = 1;

// The descriptor kinds of the generated package, by element name.
enum class GeneratedKind {
    Version,           // DataID 1
    Config,            // ConfigID 2
    Data,              // DataID
    System,            // SystemID
    DynamicSystem,     // DynamicSystemID
    SystemKey,         // SystemKeyID with a nested DataID
    Port,              // PortID
    User,              // UserID
    Maintenance,       // MaintenanceID
    BalticMaintenance, // BalticMaintenanceID
};

const char* GeneratedKindName(GeneratedKind kind);

struct GeneratedBlock {
    int id = 0;
    GeneratedKind kind = GeneratedKind::Data;
    bool persistent = true;
    // Block size (the dictionary's size) in bytes.
    int blockSize = 0;
    // The names of the commands of the block's dictionary.
    std::vector<std::string> commands;
};

struct GeneratedModel {
    std::string folder;                   // ends with '/'
    std::string specificationFile;        // the package.xml
    std::vector<std::string> schemaFiles; // every file a schema load parses, spec file first
    std::vector<GeneratedBlock> blocks;   // ascending id
    uint64_t schemaBytes = 0;             // sum of the sizes of schemaFiles
    int commandCount = 0;
    GeneratedModelOptions options;
};

// Writes the package; the folder is created (its previous content is kept).
GeneratedModel WriteGeneratedModel(const std::string& folder, const GeneratedModelOptions& options);

// The data section of a MaintenanceID (b blocks of blockSize zero bytes), a
// BalticMaintenanceID (block numbers 0 .. b-1) or a DynamicSystemID (every
// command of the block, zero data), as a single-block data image reads it.
std::vector<uint8_t> MaintenanceSection(int blocks, int blockSize);
std::vector<uint8_t> BalticMaintenanceSection(int blocks, int blockSize);
std::vector<uint8_t> DynamicSystemSection(const GeneratedBlock& block);

// Writes a data image of one memory block (data kind = MB id) holding the
// section, for a load request; false when it cannot be written.
bool WriteSingleBlockImage(const std::string& file, int model, int mbId,
                           const std::vector<uint8_t>& section);

// Points the application folder at the generated package and names its model
// in the string store. The shipped store must have been read before.
void UseGeneratedModel(const std::string& folder);
// Back to the bundled package.
void UseBundledModels();
