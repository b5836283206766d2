#pragma once

#include <SQLiteCpp/Database.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quillmoor {

// Objects the store keeps beside the versioned schema to answer catalogue reads quickly: indexes
// on the list sort keys and creation times, and trigram search tables kept current by triggers.
// They are not part of the schema version: a database without them is a complete database. Every
// such object's name begins with "aux_"; their own definition version is kept in `aux_meta`.
//
// The indexes and triggers call `normalize_search` and `article_sort_key`, so every connection
// that writes the catalogue tables must have the store's SQL functions registered.

// Version of the definitions below; a database holding another version has every "aux_" object
// dropped and built again.
inline constexpr int kAuxiliarySchemaVersion = 2;

// One searched entity: its table and the columns whose search form the trigram table holds.
struct AuxiliarySearchTable {
    std::string_view entity;  // table of the catalogue
    std::string_view name;    // trigram table
    std::vector<std::string_view> columns;
};

// The trigram search tables, one per searched entity.
const std::vector<AuxiliarySearchTable>& auxiliarySearchTables();

// Creates the auxiliary objects when they are missing or of another definition version, filling
// them from the existing rows in one transaction (progress is logged); does nothing when they are
// current. Call after the migrator accepted the database, on a connection with the store's SQL
// functions registered.
void ensureAuxiliarySchema(SQLite::Database& connection);

// Drops every auxiliary object (everything named "aux_...").
void dropAuxiliarySchema(SQLite::Database& connection);

// Names of the trigram search tables present on the connection. A database without them is
// searched by scanning.
std::set<std::string> presentSearchTables(SQLite::Database& connection);

// True when `name` is an auxiliary object's name.
bool isAuxiliaryObjectName(std::string_view name);

}  // namespace quillmoor
