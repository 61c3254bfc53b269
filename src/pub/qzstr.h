// Chunked string builder: text grows by a chain of chunks taken from a
// memory object, so appending never moves what is already there.
#pragma once

#include "os/os_types.h"
#include "os/qzenv.h"

struct rt_memobj;

struct qzstr_chunk {
  char* text;
  u64 capacity;
  qzstr_chunk* prev;
  qzstr_chunk* next;
};

// Chunks before the current one are full (no terminator); the current one
// holds fill characters and a terminator; chunks after it are spare.
struct qzstr_builder {
  i32 length;            // characters held
  i32 n_chunks;
  qzstr_chunk* first;
  qzstr_chunk* last;
  qzstr_chunk* current;  // null: the builder has no chunk
  u32 fill;              // characters used in the current chunk
};

// Appends length bytes; 0, or -503 when memory is short.  A null text or
// length 0 is ignored.
QZ_API i32 qzstr_append_with_length(qzenv* env, rt_memobj* obj, qzstr_builder* sb, const char* text, u32 length);
