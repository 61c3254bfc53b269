#!/usr/bin/env python3
"""Generates the server-parameter catalogue of src/cfg_dll from
tools/ini_catalogue.txt.

    python3 tools/gen_ini_catalogue.py [output folder, default src/cfg_dll]

Writes two files:
  ini_catalogue_gen.h    the row indexes (INI_<NAME>), the record ini_info
                         (one slot per row, aliases sharing their partner's
                         slot, the long-text rows as a pointer and an inline
                         area) and the catalogue's sizes;
  ini_catalogue_gen.cpp  the three record copies, the catalogue
                         qzini_alter_array_1, the per-row slot widths, value
                         types and constant defaults, and the small tables
                         (class names, long descriptions, creation options,
                         MPP check list).

Before writing, every column given twice in the data file is checked: the
rows of the telling table against the index lists, the text list against
the range list, each text row against a slot width.  A disagreement stops
the generator with a message.
"""
import os
import re
import sys

N_ROWS = 1144
LONG_AREA = 512          # inline area of a long-text row
KIND_NAMES = {"fixed": 0, "static": 1, "system": 2, "session": 4}
TYPE_INT, TYPE_DOUBLE, TYPE_TEXT = 0, 1, 2
CPP_WORDS = {"and", "asm", "auto", "bool", "break", "case", "catch", "char", "class", "const", "continue",
             "default", "delete", "do", "double", "else", "enum", "explicit", "export", "extern", "false",
             "float", "for", "friend", "goto", "if", "inline", "int", "long", "mutable", "namespace", "new",
             "not", "operator", "or", "private", "protected", "public", "register", "return", "short",
             "signed", "sizeof", "static", "struct", "switch", "template", "this", "throw", "true", "try",
             "typedef", "union", "unsigned", "using", "virtual", "void", "volatile", "while", "xor"}


def fail(msg):
    sys.exit("gen_ini_catalogue: " + msg)


def read_sections(path):
    sections, cur = {}, None
    with open(path, encoding="utf-8") as f:
        for raw in f:
            line = raw.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            m = re.match(r"^\[(.+)\]$", line)
            if m:
                cur = m.group(1)
                if cur in sections:
                    fail("section [%s] twice" % cur)
                sections[cur] = []
                continue
            if cur is None:
                fail("text before the first section: " + line)
            sections[cur].append(line)
    return sections


def index_list(lines):
    """'0-1, 3-8, 10' -> set of indexes; 'rest' -> None."""
    text = " ".join(lines).strip()
    if text == "rest":
        return None
    out = set()
    for item in text.split(","):
        item = item.strip()
        m = re.match(r"^(\d+)(?:-(\d+))?$", item)
        if not m:
            fail("bad index list item '%s'" % item)
        a = int(m.group(1))
        b = int(m.group(2)) if m.group(2) else a
        out.update(range(a, b + 1))
    return out


def column(sections, prefix, values):
    """One value per row from the lists [prefix v]; one list may be 'rest'."""
    col, rest = [None] * N_ROWS, None
    for v in values:
        s = index_list(sections["%s %s" % (prefix, v)])
        if s is None:
            rest = v
            continue
        for i in s:
            if col[i] is not None:
                fail("%s: row %d is in two lists" % (prefix, i))
            col[i] = v
    for i in range(N_ROWS):
        if col[i] is None:
            if rest is None:
                fail("%s: row %d is in no list" % (prefix, i))
            col[i] = rest
    return col


def c_string(s):
    """A C string literal for str s (non-ASCII as GB18030 hex escapes)."""
    out, prev_hex = [], False
    for ch in s:
        b = ch.encode("gb18030")
        if len(b) == 1 and 0x20 <= b[0] < 0x7F:
            c = ch
            if c in '"\\':
                c = "\\" + c
            if prev_hex and c in "0123456789abcdefABCDEF":
                out.append('" "')
            out.append(c)
            prev_hex = False
        else:
            for x in b:
                if x == 0x09:
                    out.append("\\t")
                    prev_hex = False
                elif x == 0x0A:
                    out.append("\\n")
                    prev_hex = False
                else:
                    out.append("\\x%02X" % x)
                    prev_hex = True
    return '"' + "".join(out) + '"'


class Row:
    pass


def build(sections):
    rows = [Row() for _ in range(N_ROWS)]
    by_name = {}
    for line in sections["names"]:
        i, name = line.split()
        i = int(i)
        rows[i].index, rows[i].name = i, name
        if name in by_name:
            fail("name %s twice" % name)
        by_name[name] = i
    if len(by_name) != N_ROWS:
        fail("%d names, expected %d" % (len(by_name), N_ROWS))

    kinds = column(sections, "kind", ["0", "1", "2", "4"])
    classes = column(sections, "class", [str(c) for c in range(32)])
    syncs = column(sections, "sync", ["0", "1", "2", "3"])
    infiles = column(sections, "infile", ["0", "1", "2"])
    obsolete = index_list(sections["obsolete"])
    hidden = index_list(sections["hidden"])
    doubles = index_list(sections["double"])
    texts = index_list(sections["text"])
    longtext = index_list(sections["longtext"])
    for r in rows:
        i = r.index
        r.kind, r.cls = int(kinds[i]), int(classes[i])
        r.sync, r.infile = int(syncs[i]), int(infiles[i])
        r.item = (1 if i in obsolete else 0) | (2 if i in hidden else 0)
        r.type = TYPE_TEXT if i in texts else TYPE_DOUBLE if i in doubles else TYPE_INT
        r.long = i in longtext
        r.alias_of = None
        r.width = 0
        r.default = None  # ("int", v) ("double", v) ("text", s) ("derived",)
        r.dpc_default = None
        r.desc = None

    seen = set()
    for line in sections["range"]:
        i, rng = line.split(None, 1)
        i = int(i)
        seen.add(i)
        if rng == "t":
            if rows[i].type != TYPE_TEXT:
                fail("row %d has no range but is not a text row" % i)
            rows[i].min, rows[i].max = 0, 0
        else:
            m = re.match(r"^(-?\d+)\.\.(\d+)$", rng)
            if not m:
                fail("row %d: bad range %s" % (i, rng))
            if rows[i].type == TYPE_TEXT:
                fail("text row %d has a range" % i)
            rows[i].min, rows[i].max = int(m.group(1)), int(m.group(2))
    if len(seen) != N_ROWS:
        fail("ranges for %d rows" % len(seen))

    for line in sections["alias"]:
        a, b = (int(x) for x in line.split())
        rows[b].alias_of = a
    for line in sections["width"]:
        name, width = line.split()
        rows[by_name[name]].width = int(width)
    for r in rows:
        if r.long:
            r.width = LONG_AREA
        if r.alias_of is not None and rows[r.alias_of].type == TYPE_TEXT:
            r.width = rows[r.alias_of].width
        if r.type == TYPE_TEXT and r.width == 0:
            fail("text row %d %s has no slot width" % (r.index, r.name))
        if r.type != TYPE_TEXT and r.width:
            fail("row %d %s has a width but is not text" % (r.index, r.name))

    # The telling rows repeat the columns: they must agree.
    kind_word = {0: "fixed", 1: "static", 2: "system", 4: "session"}
    type_word = {TYPE_INT: "int", TYPE_DOUBLE: "double", TYPE_TEXT: "text"}
    for line in sections["telling"]:
        c = [x.strip() for x in line.split("|")]
        i, name = int(c[0]), c[1]
        r = rows[i]
        if r.name != name:
            fail("telling row %d: %s is %s in the names" % (i, name, r.name))
        if kind_word[r.kind] != c[2] or str(r.cls) != c[3] or type_word[r.type] != c[4]:
            fail("telling row %d %s: kind, class or type disagree" % (i, name))
        rng = "-" if r.type == TYPE_TEXT else "%d..%d" % (r.min, r.max)
        if rng != c[5]:
            fail("telling row %d %s: range %s, lists say %s" % (i, name, c[5], rng))
        item, sync, infile = [x.strip() for x in c[7].split(";")]
        want_item = {"-": 0, "obsolete": 1, "hidden": 2}[item]
        if want_item != r.item or int(sync) != r.sync or int(infile) != r.infile:
            fail("telling row %d %s: flags disagree" % (i, name))
        r.default = parse_default(c[6], r)
        m = re.match(r"^(-?\d+) \((-?\d+) under DPC\)$", c[6])
        if m:
            r.dpc_default = int(m.group(2))
    for line in sections["default"]:
        name, value = line.split(None, 1)
        r = rows[by_name[name]]
        if r.default is not None and r.default != parse_default(value, r):
            fail("two defaults for %s" % name)
        r.default = parse_default(value, r)
    for line in sections["desc"]:
        name, text = line.split(None, 1)
        rows[by_name[name]].desc = text

    class_names = {}
    for line in sections["class_name"]:
        n, text = line.split(None, 1)
        class_names[int(n)] = text
    if sorted(class_names) != list(range(32)):
        fail("class names must be 0..31")
    desc_array = [by_name[n.strip()] for n in sections["desc_array"]]
    options = []
    for line in sections["option"]:
        i, name, t = line.split()
        if rows[int(i)].name != name:
            fail("option %s is not row %s" % (name, i))
        options.append((int(i), int(t)))
    checks = []
    for line in sections["mpp_check"]:
        name, t, code = [x.strip() for x in line.split("|")]
        checks.append((by_name[name], {"int": 0, "double": 1, "text": 2}[t], int(code)))
        if {"int": TYPE_INT, "double": TYPE_DOUBLE, "text": TYPE_TEXT}[t] != rows[by_name[name]].type:
            fail("MPP check %s: type %s disagrees with the row" % (name, t))
    return rows, by_name, class_names, desc_array, options, checks


def parse_default(text, r):
    text = text.strip()
    if text == "derived":
        return ("derived",)
    m = re.match(r'^"(.*)"$', text)
    if m:
        if r.type != TYPE_TEXT:
            fail("text default for %s" % r.name)
        return ("text", m.group(1))
    m = re.match(r"^(-?[0-9.]+)( \(.*\))?$", text)
    if not m:
        fail("bad default '%s' of %s" % (text, r.name))
    if r.type == TYPE_DOUBLE:
        return ("double", float(m.group(1)))
    if r.type == TYPE_TEXT:
        fail("number default for text row %s" % r.name)
    return ("int", int(m.group(1)))


def field_name(name):
    f = name.lower()
    return f + "_" if f in CPP_WORDS else f


def fmt_of(r):
    if r.index in (626, 627, 628, 629, 630, 953):
        return "%-10u"           # the key texts print with %u (kept as the file writer has it)
    if r.type == TYPE_TEXT:
        return "%-32s"
    if r.type == TYPE_DOUBLE:
        return "%-10f"
    return "%-10u" if r.max > 0x7FFFFFFF else "%-10d"


def describe(r):
    if r.desc:
        return r.desc
    return r.name.replace("_", " ").lower().capitalize()


def line_template(r, first_of_class, class_names):
    head = "\n\t\t#%s\n" % class_names[r.cls] if first_of_class else ""
    return head + "\t\t%-32s= %s\t\t#%s\n" % (r.name, fmt_of(r), describe(r))


def gen_header(rows, checks):
    o = []
    w = o.append
    w("// Generated by tools/gen_ini_catalogue.py from tools/ini_catalogue.txt: do not edit.")
    w("// Row indexes of the parameter catalogue and the parameter record.")
    w("#pragma once")
    w("")
    w('#include "os/os_types.h"')
    w('#include "qz/ini.h"')
    w("")
    w("#define INI_N_PARAS %du" % N_ROWS)
    w("#define INI_N_DESC 130u")
    w("#define INI_N_OPTIONS 29u")
    w("#define INI_N_MPP_CHECKS %du" % len(checks))
    w("#define INI_N_CLASSES 32u")
    w("#define INI_LONG_AREA %du" % LONG_AREA)
    w("")
    w("// Row index of every parameter.")
    for r in rows:
        w("#define INI_%s %du" % (r.name, r.index))
    w("")
    w("// The parameter record: one slot per row (an alias uses its partner's),")
    w("// the long-text rows as a text pointer and a 512-byte inline area, and")
    w("// the values the server derives.")
    w("struct ini_info {")
    for r in rows:
        if r.alias_of is not None:
            continue
        f = field_name(r.name)
        if r.long:
            w("  char* %s;" % f)
            if r.name == "LOAD_HTABLE":
                w("  char %s_list[INI_LONG_AREA];  // the file's LOAD_HTABLE values, comma-separated" % f)
            w("  char %s_area[INI_LONG_AREA];" % f)
        elif r.type == TYPE_TEXT:
            w("  char %s[%d];" % (f, r.width))
        elif r.type == TYPE_DOUBLE:
            w("  double %s;" % f)
        else:
            w("  i32 %s;" % f)
        if r.name == "CONFIG_PATH":
            w("  char ini_file_path[257];  // path of the parameter file")
    w("  // Values derived at start (not catalogue rows).")
    w("  u32 temp_dbs;              // number of temporary databases")
    w("  u32 global_version;        // four one-byte version numbers, the first in the high byte")
    w("  u32 db_version;")
    w("  u32 pseg_version;")
    w("  u32 db_magic;")
    w("  u32 pmnt_magic;")
    w("  u32 dpc_magic;")
    w("  u32 max_data_len;          // longest column data")
    w("  u32 work_thrd_stack_limit;  // bytes of a worker thread's stack")
    w("  i32 commit_write_mode;     // parsed COMMIT_WRITE; -1 until derived from the text")
    w("  u8 dpc_switch_byte;        // last DPC switch byte")
    w("  i64 cur_time;")
    w("  ini_ip_lst invited_ip_list;   // parsed INVITED_IP")
    w("  ini_ip_lst excluded_ip_list;  // parsed EXCLUDED_IP")
    w("  ini_name_lst db_file_name_convert_list;  // parsed DB_FILE_NAME_CONVERT")
    w("  ini_name_lst load_list;       // every LOAD_HTABLE value")
    w("  u32 sql_log_mask;             // parsed SQL_TRACE_MASK")
    w("  u16 rs_cache_count;           // RS_CACHE_TABLES entries and their lengths")
    w("  u16 rs_cache_lens[33];")
    w("  u16 clt_cache_count;          // CLT_CACHE_TABLES entries and their lengths")
    w("  u16 clt_cache_lens[33];")
    w("  // Kept from the control file and the system page for the host.")
    w("  u32 upgrade_stage;           // the control file's upgrade stage")
    w("  u32 ctl_word;                // the control file's further header word")
    w("  u32 sysinfo_flag;            // 1 once the page-derived values are set")
    w("  u16 sysinfo_opaque4;         // page 4's opaque word 4")
    w("  u8 sysinfo_opaque_byte;      // page 4's opaque byte")
    w("};")
    w("")
    return "\n".join(o) + "\n"


def gen_source(rows, class_names, desc_array, options, checks):
    o = []
    w = o.append
    w("// Generated by tools/gen_ini_catalogue.py from tools/ini_catalogue.txt: do not edit.")
    w("// The parameter catalogue, the three record copies and the small tables.")
    w('#include "cfg_dll/ini_catalogue.h"')
    w("")
    w("#include <cstddef>")
    w("")
    w("// The records name only the fields that do not start at zero.")
    w('#pragma GCC diagnostic ignored "-Wmissing-field-initializers"')
    w("")
    longs = [r for r in rows if r.long]
    for copy in ("global_ini_info", "temp_ini_info", "default_ini_info"):
        w("// Long-text slots start at their empty inline areas; one temporary")
        w("// database and a 7.5 MiB worker stack until the record is filled.")
        inits = [".%s = %s.%s_area" % (field_name(r.name), copy, field_name(r.name)) for r in longs]
        inits += [".temp_dbs = 1", ".work_thrd_stack_limit = 7864320"]
        w("ini_info %s = {%s};" % (copy, ", ".join(inits)))
    w("")
    w("#define SLOTS(f) &global_ini_info.f, &temp_ini_info.f, &default_ini_info.f")
    w("")
    w("ini_para_desc qzini_alter_array_1[INI_N_PARAS] = {")
    first = {}
    for r in rows:
        first.setdefault(r.cls, r.index)
    for r in rows:
        owner = rows[r.alias_of] if r.alias_of is not None else r
        f = field_name(owner.name)
        off = "offsetof(ini_info, %s_area)" % f if owner.long else "offsetof(ini_info, %s)" % f
        tmpl = line_template(r, first[r.cls] == r.index, class_names)
        w("    {%d, %d, %d, %d, %s, %d, SLOTS(%s), %du, %d, %s, %s, %s}," %
          (r.kind, r.cls, r.item, r.sync, c_string(r.name), r.infile, f, r.max, r.min, off,
           c_string(describe(r)), c_string(tmpl)))
    w("};")
    w("")
    w("#undef SLOTS")
    w("")
    w("// Value type (0 integer, 1 double, 2 text) and text slot width of every row.")
    w("const u8 ini_para_type_arr[INI_N_PARAS] = {")
    for k in range(0, N_ROWS, 32):
        w("    " + ", ".join(str(r.type) for r in rows[k:k + 32]) + ",")
    w("};")
    w("const u16 ini_para_width_arr[INI_N_PARAS] = {")
    for k in range(0, N_ROWS, 16):
        w("    " + ", ".join(str(r.width) for r in rows[k:k + 16]) + ",")
    w("};")
    w("")
    w("// Constant defaults: {kind, integer, integer on a DPC node, double, text}.")
    w("const ini_default_const ini_default_const_arr[INI_N_PARAS] = {")
    for r in rows:
        d = r.default
        if d is None:
            w("    {INI_DEF_NONE, 0, 0, 0.0, nullptr},")
        elif d[0] == "derived":
            w("    {INI_DEF_DERIVED, 0, 0, 0.0, nullptr},")
        elif d[0] == "int":
            dpc = r.dpc_default if r.dpc_default is not None else d[1]
            w("    {INI_DEF_INT, %d, %d, 0.0, nullptr}," % (d[1], dpc))
        elif d[0] == "double":
            w("    {INI_DEF_DOUBLE, 0, 0, %r, nullptr}," % d[1])
        else:
            w("    {INI_DEF_TEXT, 0, 0, 0.0, %s}," % c_string(d[1]))
    w("};")
    w("")
    w("const char* const ini_class_name_arr[INI_N_CLASSES] = {")
    for c in range(32):
        w("    %s," % c_string(class_names[c]))
    w("};")
    w("")
    w("ini_desc_row qzini_desc_array[INI_N_DESC] = {")
    for i in desc_array:
        r = rows[i]
        en = r.desc or "Optimizer parameter %s." % r.name
        w("    {%s, %s, %s, %s}," % (c_string(r.name), c_string("优化器参数%s。" % r.name),
                                   c_string("優化器參數%s。" % r.name), c_string(en)))
    w("};")
    w("")
    w("ini_option_para qzini_option_paras[INI_N_OPTIONS] = {")
    for i, t in options:
        w("    {INI_%s, %d}," % (rows[i].name, t))
    w("};")
    w("")
    w("ini_mpp_check mpp_qzini_check_arr[INI_N_MPP_CHECKS] = {")
    for i, t, code in checks:
        w("    {INI_%s, %d, %d}," % (rows[i].name, t, code))
    w("};")
    w("")
    size = 2
    for i, t, code in checks:
        size += 6 if t == 0 else 10 if t == 1 else rows[i].width + 2
    w("// Largest message of ini_get_mpp_check_build_msg: every text at its slot width.")
    w('static_assert(INI_MPP_CHECK_MSG_MAX == %d, "MPP check message size");' % size)
    return "\n".join(o) + "\n"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "src", "cfg_dll")
    sections = read_sections(os.path.join(here, "ini_catalogue.txt"))
    rows, by_name, class_names, desc_array, options, checks = build(sections)
    with open(os.path.join(out_dir, "ini_catalogue_gen.h"), "w", encoding="utf-8") as f:
        f.write(gen_header(rows, checks))
    with open(os.path.join(out_dir, "ini_catalogue_gen.cpp"), "w", encoding="utf-8") as f:
        f.write(gen_source(rows, class_names, desc_array, options, checks))


if __name__ == "__main__":
    main()
