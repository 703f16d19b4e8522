// DOS 8.3 names for the entries of a host directory, and the order in which
// a disc lists its entries.
//
// The mapping is a pure function of the set of host names in one directory:
// names that already are valid 8.3 names keep them, every other name gets a
// short alias in the style of VFAT ("LONGNA~1.TXT"). It relies on the code
// page 437 table for names written in UTF-8. It does not look at the file
// system and does not decide which entries are listed.
#pragma once

#include <string>
#include <vector>

#include "platform/upper_case.h"

namespace cdindex {

// True when name is one of the DOS device names CON, PRN, AUX, NUL, COM1-COM9,
// LPT1-LPT9 (any case), alone or with an extension ("con.txt").
bool IsDosDeviceName(const std::string& name);

// True when name, with a-z upper-cased, is a valid 8.3 name: a base of 1-8
// and an optional extension of 1-3 characters out of A-Z, 0-9 and
// ! # $ % & ' ( ) - @ ^ _ ` { } ~, joined by one dot, and not a device name.
bool IsPlainDosName(const std::string& name);

// The base and extension an alias is made from: the name converted to code
// page 437 (a character it lacks, or a byte that is not valid UTF-8, becomes
// '_'), upper-cased, spaces and leading dots removed, every dot but the last
// removed, characters not allowed in DOS names replaced by '_'; the base cut
// to 6 and the extension to 3 characters. A name left with no base gets "_".
void DosAliasBasis(const std::string& host_name, std::string* base, std::string* ext);

// The DOS names of all the entries of one directory: result[i] is the name of
// host_names[i]. Every result is unique within the directory, upper case, at
// most 12 characters, and does not depend on the order of host_names.
// REQUIRES: the host names are distinct and none is "." or "..".
std::vector<std::string> MapDosNames(const std::vector<std::string>& host_names);

// The order in which a disc's directory lists its entries: by base name, then
// by extension, each compared as if padded with blanks, bytes unsigned.
bool IsoNameLess(const std::string& a, const std::string& b);

}  // namespace cdindex
