// The root listing: the text that identifies a disk by its root directory, and
// the date and time texts built from DOS packed values.
//
// Pure functions of a directory entry; they rely only on the DirEntry of the
// Env. They do not search a drive (IndexerJob::BuildRootListing does) and do
// not check that a packed date is a calendar date: out-of-range months, days,
// hours or minutes are printed as the bits give them.
#pragma once

#include <cstdint>
#include <string>

#include "platform/env.h"

namespace cdindex {

// Year, month and day of a DOS packed date: 1980 + bits 9-15, bits 5-8, bits 0-4.
int DosYear(uint16_t dos_date);
int DosMonth(uint16_t dos_date);
int DosDay(uint16_t dos_date);

// "MM/DD/YY" for a year from 1901 to 1999, "MM/DD/YYYY" otherwise.
std::string RootDateText(uint16_t dos_date);
// "HH:MM:SS" on the 24-hour clock; the seconds are twice bits 0-4.
std::string RootTimeText(uint16_t dos_time);
// "CCYYMMDD", as the DATE field of an index table stores it.
std::string IndexDateText(uint16_t dos_date);

// One line of the root listing: the name, the size in unsigned decimal for a
// file (nothing for a directory), the date, the time, then CR LF.
std::string RootListingLine(const DirEntry& entry);

}  // namespace cdindex
