// The control tables of the working directory: where they are, their field
// names, and the layouts the installer creates them with. The one home for
// these facts: the check run (indexing/), the changer screens (config/), the
// program shell and the installer (shell/) all name the tables from here.
//
//   CTL\_GSET.DBF   settings, one record: XDISK_CMD C 254, HIGHNDX N 8
//   CTL\_CDNDX.DBF  the register of disks: ROOTDIR M 10, NDXFILE C 12
//   CTL\_MDC.DBF    drives and changer disks: DRIVELTR C 1, DISKNUM N 3, NDXFILE C 12
//
// Readers look fields up by name and never assume these widths: a table made
// by another installer may have others. Only the installer creates from the
// layouts. The per-disk index tables' layout is the check run's alone
// (indexing/index_table.h).
#pragma once

#include "tables/code4.h"  // Field4info

namespace cdindex {

// Folders of the working directory.
inline constexpr const char* kControlFolder = "CTL";
inline constexpr const char* kIndexFolder = "DISKINFO";

// The control tables, as DOS paths relative to the working directory.
inline constexpr const char* kSettingsTable = "CTL\\_GSET.DBF";
inline constexpr const char* kRegisterTable = "CTL\\_CDNDX.DBF";
inline constexpr const char* kChangerTable = "CTL\\_MDC.DBF";

// Field names.
inline constexpr const char* kFieldChangerCommand = "XDISK_CMD";  // settings
inline constexpr const char* kFieldHighestIndex = "HIGHNDX";      // settings
inline constexpr const char* kFieldRootDir = "ROOTDIR";           // register (memo)
inline constexpr const char* kFieldIndexFile = "NDXFILE";         // register, changers
inline constexpr const char* kFieldDriveLetter = "DRIVELTR";      // changers
inline constexpr const char* kFieldDiskNumber = "DISKNUM";        // changers

// The longest changer command XDISK_CMD holds, as the installer creates it.
inline constexpr int kChangerCommandWidth = 254;

// The layouts the installer creates.
inline constexpr Field4info kSettingsFields[] = {
    {kFieldChangerCommand, 'C', kChangerCommandWidth, 0},
    {kFieldHighestIndex, 'N', 8, 0},
};
inline constexpr Field4info kRegisterFields[] = {
    {kFieldRootDir, 'M', 10, 0},
    {kFieldIndexFile, 'C', 12, 0},
};
inline constexpr Field4info kChangerFields[] = {
    {kFieldDriveLetter, 'C', 1, 0},
    {kFieldDiskNumber, 'N', 3, 0},
    {kFieldIndexFile, 'C', 12, 0},
};

}  // namespace cdindex
