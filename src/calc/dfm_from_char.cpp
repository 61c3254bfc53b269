// Text to datetime by a compiled model: the entries, the choice between the
// fast parsers (a model with a fast shape) and the general interpreter, the
// interpreter's run over the model's elements, and the building of the
// value for the target type.
//
// The model is only read, so one compiled model serves any number of
// conversions at once; everything a reading writes lives in its own parse
// state, field record and qztime_info.  The first failing step decides:
// defaults, lead literal, each element and its literal, elements left at
// the end of the input, trailing input, completion, value building.
#include "calc/dfm.h"
#include "qz/mem.h"

// The lane reader gets the first try, and how much it read picks the exit: a whole date is
// returned at once, a partial reading is laid over the defaults and completed, and a refusal sends
// the text through the element loop. The first exit leaves tz untouched.
i32 char_to_date_not_fast(qzenv* session, const char* text, u32 len, qztime_info* info, qztime_parse_info* pi,
                          i32* year, i32* month, i32* day, i32* hour, i32* minute, i32* second, i32* nanosec,
                          i16* tz) {
  const dfm* model = pi->model;
  // The zeros count when the lane succeeds: a model of year, month and day alone returns 00:00:00.
  // After a refusal some slots may already be filled, so lane is read only under laned.
  i32 lane[6] = {0, 0, 0, 0, 0, 0};
  u32 seen = 0;
  const bool laned = dfm_lane_interpreter(info, model, text, len, lane, &seen);
  const u16 t = info->dtype;
  // Bits 0 to 2 of seen are year, month and day, so 7 means all three were read. Zoned types are
  // kept out because tz is handed on only to dfm_complete.
  if (laned && (seen & 7) == 7 && t != QZ_DT_TIME_TZ && t != QZ_DT_DATETIME_TZ && t != QZ_DT_DATETIME2_TZ) {
    // A whole date read: of the defaults and the completion only the
    // day-of-month check remains.
    if (t != QZ_DT_TIME && t != QZ_DT_ANY) {
      // The lane limits the day to 31 whatever the month, so 2023-02-30 gets this far and has to
      // be tested against its month here.
      const i32 rc = dfm_day_check_by_month(info->comp_mode, lane[0], lane[1], lane[2]);
      if (rc != 0) return rc;
    }
    *year = lane[0];
    *month = lane[1];
    *day = lane[2];
    *hour = lane[3];
    *minute = lane[4];
    *second = lane[5];
    *nanosec = 0;
    return 0;
  }
  dfm_date_fields f;
  // Defaults go in before anything read. dfm_lane_apply overwrites only the fields whose bit is
  // set, so the reverse order would lose what the text said.
  i32 rc = dfm_default_lazy(&f, info);
  if (rc != 0) return rc;
  if (laned) {
    dfm_lane_apply(lane, seen, &f);
    return dfm_complete(session, info, model, &f, year, month, day, hour, minute, second, nanosec, tz);
  }
  u32 pos = 0;
  rc = dfm_check_split(info, pi, &model->lead, model->lead_fx, text, len, model->first, &pos, nullptr);
  if (rc != 0) return rc;
  bool all_read = true;
  for (const dfm_node* node = model->first; node != nullptr; node = node->next) {
    // Tested before each element, so a text that ends early, or is empty, never reaches
    // dfm_date_set. When the remaining elements raise no error, the fields read so far go on to
    // completion.
    if (pos >= len) {
      rc = dfm_date_check_remain_node(node, info);
      if (rc != 0) return rc;
      all_read = false;
      break;
    }
    // dfm_date_set takes no element argument, so the parse state must point at this element before
    // the call.
    qztime_parse_info_set_dfm_node(pi, node);
    rc = dfm_date_set(info, pi, text, len, &pos, &f);
    if (rc != 0) return rc;
  }
  // Operation 3 and modes 4 and 7 accept leftover text. Elsewhere an FX on the last element
  // refuses any leftover, and without FX it passes only if dfm_split_jump_ignore can skip all of
  // it.
  if (all_read && pos < len && info->op != 3 && info->comp_mode != 4 && info->comp_mode != 7) {
    if (model->last != nullptr && model->last->fx_before) return EC_DATE_FORMAT_PICTURE_ENDS_BEFORE;
    if (dfm_split_jump_ignore(text, len, pos) < len) return EC_DATE_FORMAT_PICTURE_ENDS_BEFORE;
  }
  return dfm_complete(session, info, model, &f, year, month, day, hour, minute, second, nanosec, tz);
}

namespace {

struct out_fields {
  i32 y, m, d, h, mi, s, ns;
};

// Fraction rounding of modes 4 and 7 with its carry into the seconds.
i32 round_frac(qzenv* session, const qztime_info* info, out_fields* o) {
  if (info->comp_mode != 4 && info->comp_mode != 7) return 0;
  const u32 before = static_cast<u32>(o->ns);
  const u32 rounded = qztime_trunc_msec(before, 6);
  // A fraction rounded past QZTIME_NS_MAX no longer fits ns. It is cleared first, then one unit is
  // added with every field passed along, so a carry at 23:59:59 can reach the day, month and year.
  if (rounded > QZTIME_NS_MAX || before > QZTIME_NS_MAX) {
    o->ns = 0;
    return qztime_add_by_fmt_inl(session, &o->y, &o->m, &o->d, &o->h, &o->mi, &o->s, &o->ns, 6, 1);
  }
  o->ns = static_cast<i32>(rounded);
  return 0;
}

// char_to_date_simple_low: the fast lane or parser for a model with a fast
// shape, else the interpreter.
i32 read_fields(qzenv* session, const char* text, u32 len, const dfm* model, qztime_info* info, out_fields* o,
                i16* tz) {
  // A fast_shape of -1 means none. The lane gets a null parse state because nothing reads that
  // state after it succeeds, and the array needs no start values because it is used only on
  // success.
  if (model->fast_shape != -1) {
    i32 lane[6];
    if (dfm_lane_fast(info, model, nullptr, text, len, lane)) {
      *o = out_fields{lane[0], lane[1], lane[2], lane[3], lane[4], lane[5], 0};
      return 0;
    }
  }
  qztime_parse_info pi;
  qztime_parse_info_init(&pi, model);
  // A model with a fast shape never reaches the interpreter: when the lane declines,
  // char_to_date_fast gives the result or the error code.
  if (model->fast_shape != -1) {
    const i32 rc = char_to_date_fast(session, text, len, info, &pi, &o->y, &o->m, &o->d, &o->h, &o->mi, &o->s,
                                     &o->ns);
    // Only negative codes are failures here; a positive one becomes 0 so that callers can test for
    // nonzero. This route returns without round_frac, which is applied to the interpreter's result
    // alone.
    return rc > 0 ? 0 : rc;
  }
  const i32 rc =
      char_to_date_not_fast(session, text, len, info, &pi, &o->y, &o->m, &o->d, &o->h, &o->mi, &o->s, &o->ns, tz);
  return rc != 0 ? rc : round_frac(session, info, o);
}

}  // namespace

i32 char_to_date_simple_low(qzenv* session, const char* text, u32 len, const dfm* model, qztime_info* info,
                            i32* year, i32* month, i32* day, i32* hour, i32* minute, i32* second, i32* nanosec,
                            i16* tz) {
  // The reading works on a copy, so after an error the seven date and time outputs still hold the
  // caller's values. tz has no such copy and is passed straight down.
  out_fields o{*year, *month, *day, *hour, *minute, *second, *nanosec};
  const i32 rc = read_fields(session, text, len, model, info, &o, tz);
  if (rc != 0) return rc;
  *year = o.y;
  *month = o.m;
  *day = o.d;
  *hour = o.h;
  *minute = o.mi;
  *second = o.s;
  *nanosec = o.ns;
  return 0;
}

namespace {

// The value of a date type from checked fields: the gap day moved, the
// date checked (today for an all-zero date), the time checked.  A valid
// date outside October 1582 is stored at once.
i32 build(const qztime_info* info, out_fields f, i16 tz, bool date, bool time, qztime* out) {
  const i32 mode = info->comp_mode;
  // A type without a time part drops whatever time was read, so the checks below see zeros.
  if (!time) f.h = f.mi = f.s = f.ns = 0;
  // A type without a date part ignores the date that was read and stores the one from
  // qztime_empty_value, after checking the time and zone.
  if (!date) {
    const i32 rc = qztime_time_validate(f.h, f.mi, f.s, f.ns);
    if (rc != 0) return rc;
    const i32 zrc = qztime_tz_validate(tz);
    if (zrc != 0) return zrc;
    const qztime e = qztime_empty_value();
    f.y = e.year;
    f.m = e.month;
    f.d = e.day;
  } else if (f.y >= QZTIME_YEAR_MIN && f.y <= QZTIME_YEAR_MAX && f.m >= 1 && f.m <= 12 && f.d >= 1 &&
             f.d <= qztime_month_len(mode, f.y, f.m) && !(f.y == 1582 && f.m == 10) &&
             static_cast<u32>(f.h) <= 23 && static_cast<u32>(f.mi) <= 59 && static_cast<u32>(f.s) <= 59 &&
             static_cast<u32>(f.ns) <= QZTIME_NS_MAX &&
             (tz == QZ_TZ_NONE || (tz >= QZTIME_TZ_MIN && tz <= QZTIME_TZ_MAX))) {
    // every check of qztime_encode passes
  } else {
    // Everything that failed a test above lands here, and so does all of October 1582, even a
    // valid day such as the 20th. The day must be moved before the encoder checks it, and the
    // encoder then stores the value or returns the error.
    qztime_glgl_adjust_day(mode, f.y, f.m, &f.d);
    return qztime_encode_mode(mode, out, f.y, f.m, f.d, f.h, f.mi, f.s, f.ns, tz);
  }
  // The narrowing casts rely on the range checks above: month, day and time are at most 59 and the
  // year lies within its limits. Any new path to this point must have checked its fields too.
  out->year = static_cast<i16>(f.y);
  out->month = static_cast<u8>(f.m);
  out->day = static_cast<u8>(f.d);
  out->hour = static_cast<u8>(f.h);
  out->minute = static_cast<u8>(f.mi);
  out->second = static_cast<u8>(f.s);
  qztime_frac_set(out, static_cast<u32>(f.ns));
  out->tz = tz;
  return 0;
}

}  // namespace

i32 char_to_date_simple_with_alen(qzenv* session, const char* text, u32 len, const dfm* model, qztime_info* info,
                                  qztime* out) {
  const u16 t = info->dtype;
  if (t != QZ_DT_DATE && t != QZ_DT_TIME && t != QZ_DT_DATETIME && t != QZ_DT_DATETIME2) return EC_INVALID_DATA_TYPE;
  out_fields f{0, 0, 0, 0, 0, 0, 0};
  i16 tz = QZ_TZ_NONE;
  const i32 rc = read_fields(session, text, len, model, info, &f, &tz);
  if (rc != 0) return rc;
  // The fraction is dropped after read_fields, so a carry that round_frac already made into the
  // seconds stays.
  if ((t == QZ_DT_DATETIME || t == QZ_DT_DATETIME2) && info->op == 2 && info->inv == 1) f.ns = 0;
  return build(info, f, QZ_TZ_NONE, t != QZ_DT_TIME, t != QZ_DT_DATE, out);
}

i32 char_to_datetime_tz_simple_with_alen(qzenv* session, const char* text, u32 len, const dfm* model,
                                         qztime_info* info, qztime* out) {
  const u16 t = info->dtype;
  if (t != QZ_DT_TIME_TZ && t != QZ_DT_DATETIME_TZ && t != QZ_DT_DATETIME2_TZ) return EC_INVALID_DATA_TYPE;
  out_fields f{0, 0, 0, 0, 0, 0, 0};
  // The zone starts as info->tz and stands unless a reading writes another; the fast lane, for
  // one, never touches it.
  i16 tz = info->tz;
  i32 rc = read_fields(session, text, len, model, info, &f, &tz);
  if (rc != 0) return rc;
  rc = build(info, f, tz, t != QZ_DT_TIME_TZ, true, out);
  if (rc != 0) return rc;
  return qztime_adjust_tz_for_pg(session, info, out);
}

i32 qztime_ltz_from_char_with_fmt(qzenv* session, const char* text, u32 len, const dfm* model, qztime_info* info,
                                  qztime* out, u16 scale) {
  i32 rc = char_to_datetime_tz_simple_with_alen(session, text, len, model, info, out);
  if (rc != 0) return rc;
  // The value is shifted by the distance from its own zone to info->tz. With info->tz at 480 and a
  // zone of 60 in the value, the amount added is 420.
  rc = qztime_add_by_fmt(session, out, 5, static_cast<i64>(info->tz) - out->tz, out);
  if (rc != 0) return rc;
  // Masking to the low twelve bits keeps a flag above them from hiding a scale of 9, which needs
  // no rounding. For other scales the flag is removed before the call.
  if ((scale & 0xFFFu) == 9) return 0;
  return qztime_round_by_dtype_prec(session, out, static_cast<i16>(info->dtype), scale & ~QZ_DT_LTZ_FLAG, out);
}

// ---- Entries that compile ---------------------------------------------------------------------------

namespace {

constexpr i32 STACK_HEAP_SIZE = 8096;

// Compiles the format into a heap that starts in a stack block, then reads the text with the
// model. Errors are returned without being pushed, since each public entry pushes them under its
// own name.
i32 compile_and_read(qzenv* session, i32 lang, i32 name_charset, const char* text, u32 len, const char* fmt,
                     u32 flen, qztime_info* info, char decimal_char, u16 kind, u8 fmt_type, bool zone,
                     qztime* out) {
  alignas(8) u8 block[STACK_HEAP_SIZE];
  mem_heap* heap =
      mem_heap_create_low2(session, nullptr, nullptr, STACK_HEAP_SIZE, block, __FILE__, __LINE__, 1, 0);
  if (heap == nullptr) return EC_OUT_OF_MEMORY;
  dfm* model = nullptr;
  i32 rc = parse_date_fmt_lang_with_len(session, fmt, flen, heap, lang, name_charset, 9, decimal_char, kind,
                                        fmt_type, &model);
  if (rc == 0)
    rc = zone ? char_to_datetime_tz_simple_with_alen(session, text, len, model, info, out)
              : char_to_date_simple_with_alen(session, text, len, model, info, out);
  // The model lives in this heap, so it is freed only after the reading, on success and failure
  // alike. The result is already in out.
  mem_heap_free(session, heap);
  return rc;
}

}  // namespace

i32 char_to_date(qzenv* session, const char* text, u32 len, const char* fmt, u16 dtype, qztime* out) {
  qztime_info info;
  qztime_info_set(session, &info, dtype);
  alignas(8) u8 block[STACK_HEAP_SIZE];
  mem_heap* heap =
      mem_heap_create_low2(session, nullptr, nullptr, STACK_HEAP_SIZE, block, __FILE__, __LINE__, 1, 0);
  // A failed heap becomes an ordinary error code here, so it skips the later steps and is still
  // pushed at the end.
  i32 rc = heap == nullptr ? EC_OUT_OF_MEMORY : 0;
  dfm* model = nullptr;
  if (rc == 0) rc = parse_date_fmt(session, fmt, heap, dtype, 9, 1, &model);
  if (rc == 0) rc = char_to_date_simple_with_alen(session, text, len, model, &info, out);
  if (heap != nullptr) mem_heap_free(session, heap);
  if (rc != 0) dfm_push(session, rc, "char_to_date");
  return rc;
}

// For the types without a zone. The reader checks the type only after the format has compiled, so
// a bad format is reported ahead of a wrong type.
i32 char_to_date_with_alen(qzenv* session, i32 lang, i32 name_charset, const char* text, u32 len, const char* fmt,
                           u32 fmt_len_given, qztime_info* info, char decimal_char, u16 kind, u8 fmt_type,
                           qztime* out) {
  const i32 rc = compile_and_read(session, lang, name_charset, text, len, fmt, fmt_len_given, info, decimal_char,
                                  kind, fmt_type, false, out);
  if (rc != 0) dfm_push(session, rc, "char_to_date_with_alen");
  return rc;
}

// Differs from char_to_date_with_alen only in the zone flag, which selects the reader for the
// three zoned types and returns EC_INVALID_DATA_TYPE for others.
i32 char_to_datetime_tz_with_alen(qzenv* session, i32 lang, i32 name_charset, const char* text, u32 len,
                                  const char* fmt, u32 fmt_len_given, qztime_info* info, char decimal_char, u16 kind,
                                  u8 fmt_type, qztime* out) {
  const i32 rc = compile_and_read(session, lang, name_charset, text, len, fmt, fmt_len_given, info, decimal_char,
                                  kind, fmt_type, true, out);
  if (rc != 0) dfm_push(session, rc, "char_to_datetime_tz_with_alen");
  return rc;
}
