// Names and layout of the per-disk index tables in DISKINFO\, which the
// check run writes.
//
// Relies on Database (tables/database.h) to define and create a table. The
// control tables' names and layouts are in tables/control_tables.h; IndexerJob
// opens them.
#pragma once

#include <cstdint>
#include <string>

#include "platform/env.h"
#include "tables/control_tables.h"  // the control tables and kIndexFolder
#include "tables/database.h"

namespace cdindex {

// Index table layout: FILENAME C 12, PATH C 45, SIZE N 8, DATE D 8; one tag
// FILENAME on FILENAME. A record is 1 + 12 + 45 + 8 + 8 = 74 bytes.
inline constexpr int kFileNameWidth = 12;
inline constexpr int kPathWidth = 45;
inline constexpr int kSizeWidth = 8;
inline constexpr int kDateWidth = 8;

// "CD" + number zero-filled to six digits + ".DBF": 17 gives "CD000017.DBF".
// A negative number or one above 999,999 gives what the decimal text gives
// ("CD00000-1.DBF", "CD1000000.DBF"): there is no rule for those.
std::string IndexTableName(int32_t number);
// "DISKINFO\" + name.
std::string IndexTablePath(const std::string& name);
// The same path with the extension replaced by ".CDX" (the production index).
std::string IndexFilePath(const std::string& table_path);
// A name in DISKINFO\ that no other process uses, under which this process
// builds an index table before renaming it into place. Ends in ".DBF".
std::string TemporaryIndexTablePath();

// The builder of a temporary index table holds a shared lock on this byte of
// the temporary table file (far beyond any table data and apart from the
// engine's own lock bytes) from before the table exists until it has been
// renamed into place. A temporary whose byte can be locked exclusively has
// lost its builder (the run was killed).
inline constexpr uint64_t kBuilderLockByte = 0x7FFFFFFF1000ULL;
// A temporary younger than this is never taken for stale.
inline constexpr int kStaleTemporarySeconds = 10;

// Removes the temporary index tables ("~....DBF" and its ".CDX") in the
// DISKINFO folder that killed runs left behind: older than
// kStaleTemporarySeconds and with no builder holding their lock. Never
// touches CDnnnnnn files.
void RemoveStaleTemporaries(Env& env);

// Defines the four fields (DATE passed with width 1: the engine stores it 8
// wide) and the FILENAME tag, then creates the table. True when created; the
// table is then open with no current record.
// REQUIRES: table was constructed with the path of the table to create and
// has no definitions yet.
bool CreateIndexTable(Database& table);

}  // namespace cdindex
