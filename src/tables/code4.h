// The table engine's calls: FoxPro 2 tables (.DBF), memo files (.FPT) and
// compound production indexes (.CDX), over one engine context CODE4.
//
// Tables are named as the system names them ("CTL\\_MDC.DBF"); the Env maps
// the DOS path to the host file. A table is read and moved by record number;
// the production index opens with its table and every tag is kept current
// through appends, record writes and packs.
//
// Errors: d4open and d4create set CODE4::errorCode and return null. A table
// that cannot be opened (missing, no permission) is reported only when
// errOpen is on; a failed create is never reported (the caller reports it).
// Any other engine error is reported on standard output (number, text,
// "Press a key ...", a key wait; see engine_error.h), and a severe one (a null
// table or field handle, a damaged or unreadable table, memo or index file, a
// failed write) ends the process with status 1, also from d4open.
//
// Sharing: see dbf_table.h. d4open waits while another process appends,
// writes a record or packs; d4pack waits until no other process has the
// table open. A process must not open a table a second time while it holds
// d4lock_all (or the creator's lock) on it: the second open would wait for
// the first.
#pragma once

#include <cstdint>

#include "tables/cdx_options.h"

namespace cdindex {

class Env;
struct DATA4;   // an open table
struct FIELD4;  // a field of an open table

struct CODE4 {
  int errorCode = 0;     // set by d4open / d4create; 0 when they succeeded
  bool errOpen = true;   // report open failures (the system switches it off)
  bool safety = true;    // create refuses to replace files (the system switches it off)
  Env* env = nullptr;    // the run's environment, set by code4init: names every file
  CdxOptions index_options;  // limits of every index opened through this context
  // (engine bookkeeping: the list of open tables)
  struct Impl;
  Impl* impl = nullptr;
};

// A field of a table to create. type: 'C', 'N', 'D', 'L' or 'M'.
struct Field4info {
  const char* name;
  char type;
  int len;
  int dec;
};

// A tag of the production index to create.
struct Tag4info {
  const char* name;
  const char* expression;
  const char* filter;   // null: no filter
  int unique;
  int descending;
};

// What a move returns: 0 when a record is current, kAtEndOfFile when the move
// went past the last record (or the table is empty), -1 after an error (which
// was reported).
inline constexpr int kAtEndOfFile = 3;

// The context: set up with the engine's defaults over the run's environment
// (REQUIRES: env outlives the context); code4initUndo closes every table
// still open (writing changed records back) and releases the context.
void code4init(CODE4* code, Env& env);
void code4initUndo(CODE4* code);

// The one engine context of the run, holding the run's Env (TheEnv()) as it is
// at each call.
CODE4& GlobalCode4();

DATA4* d4open(CODE4* code, const char* name);
// fields: field_count entries; tags: tag_count entries (0: no index).
// The table is left open with no current record, locked for this process as
// by d4lock_all until d4close or d4unlock (nobody sees a half-built table,
// and its appends need no lock of their own); d4close writes it to the disk.
DATA4* d4create(CODE4* code, const char* name, const Field4info* fields, int field_count,
                const Tag4info* tags, int tag_count);
int d4close(DATA4* data);

int d4top(DATA4* data);
int d4skip(DATA4* data, int32_t count);
int d4go(DATA4* data, int32_t record);
int d4eof(DATA4* data);
int32_t d4recno(DATA4* data);
int32_t d4reccount(DATA4* data);

FIELD4* d4field(DATA4* data, const char* name);
// The table's fields by position, from 1 to d4num_fields; null (and no
// report) for a position outside that range. Lets a caller look for a field
// that may be missing without the report d4field makes.
int d4num_fields(DATA4* data);
FIELD4* d4field_j(DATA4* data, int j);

int d4append_start(DATA4* data, int use_memo_entries);
int d4append(DATA4* data);
int d4append_blank(DATA4* data);
void d4delete(DATA4* data);
void d4recall(DATA4* data);
int d4deleted(DATA4* data);
int d4pack(DATA4* data);

// Holds an exclusive lock on the whole table (and its index and memo) across
// calls, until d4unlock: the engine's own locking of appends, record writes and
// packs then waits for this process. Used to make "look up, take a number,
// register" one step between processes.
int d4lock_all(DATA4* data);
int d4unlock(DATA4* data);

// Field access. Writing through f4ptr is followed by f4changed.
char f4type(FIELD4* field);
// The field's name as stored, upper case.
const char* f4name(FIELD4* field);
int f4len(FIELD4* field);
int f4decimals(FIELD4* field);
char* f4ptr(FIELD4* field);
void f4changed(FIELD4* field);
// Memo fields: the memo's text, its length, and setting both.
uint32_t f4memo_len(FIELD4* field);
const char* f4memo_ptr(FIELD4* field);
int f4memo_set_len(FIELD4* field, uint32_t length);
int f4memo_assign(FIELD4* field, const char* text, uint32_t length);

}  // namespace cdindex
