#!/usr/bin/env python3
"""Generates the code-page mapping tables of src/charset from the C library's
iconv converters of this machine.

    python3 tools/gen_charset_tables.py [output folder, default src/charset]

Every table is a sorted array of rows {key, value}; a local character and a
UTF-8 character are packed big-endian into the low end of a u32 (GBK B0A1 is
0xB0A1, UTF-8 E5 95 8A is 0xE5958A), a UTF-16 side is the code point itself.
A local code that stands for two characters (the four Big5 codes of a letter
with a combining mark) has the value first << 16 | second in its code-point
table: both are in the BMP and the first is above U+0010, so the value is
above 0x10FFFF, where no single code point lies.

The first line of every file written names this script and the C library
whose converters it read (as "ldd --version" gives it): a run on another
version may give other tables, which the tests against the converters then
show.

Sources and the deliberate differences from the converters:
  GBK          CP936, plus FE50-FEA0 (no FE7F) to the private-use characters
               U+E815-U+E864 in order, which the converter leaves unmapped.
  Big5-HKSCS   BIG5-HKSCS; four codes stand for a letter with a combining mark
               (their UTF-8 value is the two characters, 4 bytes).  A character
               that has two codes maps back to the code the converter chooses.
  EUC-JP       EUC-JP, plus the NEC special characters of row 13 (AD A1-AD FC)
               and the IBM extension (8F F3 F3-8F F4 FE) taken from EUC-JP-MS.
               Back from UTF-8 a character with two codes takes the one EUC-JP
               gives, else the one EUC-JP-MS gives.
  EUC-KR       CP949 (Unified Hangul Code).
  KOI8-R, ISO 8859-9, ISO 8859-11   KOI8-R, ISO-8859-9, CP874, bytes 80-FF.
  GB18030      the 2022 edition: the converter's two-byte and BMP four-byte
               codes with the published 2022 assignments applied (A6D9-A6DF,
               A6EC, A6ED, A6F3 to U+FE10-U+FE19; FE59, FE61, FE66, FE67, FE6D,
               FE7E, FE90, FEA0 to U+9FB4-U+9FBB; their former four-byte codes
               to the private-use characters; FE51, FE52, FE53, FE6C, FE76, FE91
               kept on U+E816, U+E817, U+E818, U+E831, U+E83B, U+E855), and the
               supplementary ideographs and Mongolian Supplement letters of
               Unicode 15.0 at their linear four-byte codes.
"""
import ctypes
import os
import subprocess
import sys

libc = ctypes.CDLL("libc.so.6", use_errno=True)
libc.iconv_open.restype = ctypes.c_void_p
libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
libc.iconv.restype = ctypes.c_size_t
libc.iconv.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_size_t),
                       ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_size_t)]
BAD = ctypes.c_size_t(-1).value
_cds = {}


def conv(to, frm, data):
    """Converts data in one call; None when the converter refuses any of it."""
    key = (to, frm)
    if key not in _cds:
        cd = libc.iconv_open(to.encode(), frm.encode())
        if cd in (None, BAD):
            sys.exit("iconv cannot convert %s to %s" % (frm, to))
        _cds[key] = cd
    cd = _cds[key]
    libc.iconv(cd, None, None, None, None)
    inb = ctypes.create_string_buffer(data, len(data))
    outb = ctypes.create_string_buffer(64)
    ip = ctypes.cast(inb, ctypes.c_char_p)
    il = ctypes.c_size_t(len(data))
    op = ctypes.cast(outb, ctypes.c_char_p)
    ol = ctypes.c_size_t(64)
    if libc.iconv(cd, ctypes.byref(ip), ctypes.byref(il), ctypes.byref(op), ctypes.byref(ol)) == BAD or il.value:
        return None
    if libc.iconv(cd, None, None, ctypes.byref(op), ctypes.byref(ol)) == BAD:
        return None
    out = outb.raw[:64 - ol.value]
    return out if out else None


def pack(b):
    v = 0
    for x in b:
        v = (v << 8) | x
    return v


def decode_all(charset, codes):
    """{local bytes: UTF-8 bytes} for every code the converter maps."""
    res = {}
    for c in codes:
        o = conv("UTF-8", charset, c)
        if o is not None:
            res[c] = o
    return res


def singles():
    return [bytes([b]) for b in range(0x80, 0x100)]


def doubles(leads, trails):
    return [bytes([a, b]) for a in leads for b in trails]


def inverse(lu, prefer):
    """UTF-8 to local rows: one row per character; prefer(utf8, codes) picks
    the code of a character that has several.  Values of more than one
    character cannot be looked up and are left out."""
    by = {}
    for k, v in lu.items():
        if len(v.decode("utf-8")) != 1:
            continue
        by.setdefault(v, []).append(k)
    res = {}
    for v, ks in by.items():
        res[v] = ks[0] if len(ks) == 1 else prefer(v, ks)
    return res


def only_one(v, ks):
    sys.exit("two codes for U+%04X: %s" % (ord(v.decode()), ks))


def gbk():
    lu = decode_all("CP936", singles() + doubles(range(0x81, 0xFF), range(0x40, 0xFF)))
    cp = 0xE815
    for t in range(0x50, 0xA1):
        if t == 0x7F:
            continue
        assert bytes([0xFE, t]) not in lu
        lu[bytes([0xFE, t])] = chr(cp).encode()
        cp += 1
    assert cp == 0xE865
    return lu, inverse(lu, only_one)


def big5():
    lu = decode_all("BIG5-HKSCS", doubles(range(0x81, 0xFF), list(range(0x40, 0x7F)) + list(range(0xA1, 0xFF))))

    def prefer(v, ks):
        back = conv("BIG5-HKSCS", "UTF-8", v)
        assert back in ks, (v, ks, back)
        return back
    return lu, inverse(lu, prefer)


def euc_jp():
    codes = doubles(range(0xA1, 0xFF), range(0xA1, 0xFF)) + [bytes([0x8E, b]) for b in range(0xA1, 0xE0)]
    codes += [bytes([0x8F]) + c for c in doubles(range(0xA1, 0xFF), range(0xA1, 0xFF))]
    lu = decode_all("EUC-JP", codes)
    ext = doubles([0xAD], range(0xA1, 0xFF)) + [bytes([0x8F, 0xF3, b]) for b in range(0xF3, 0xFF)]
    ext += [bytes([0x8F, 0xF4, b]) for b in range(0xA1, 0xFF)]
    for c in ext:
        o = conv("UTF-8", "EUC-JP-MS", c)
        if o is not None:
            assert c not in lu
            lu[c] = o

    def prefer(v, ks):
        back = conv("EUC-JP", "UTF-8", v) or conv("EUC-JP-MS", "UTF-8", v)
        assert back in ks, (v, ks, back)
        return back
    return lu, inverse(lu, prefer)


def simple(charset, codes):
    lu = decode_all(charset, codes)
    return lu, inverse(lu, only_one)


def gb_linear(i):
    """The four-byte code of linear index i (0 is 81 30 81 30)."""
    b3 = i % 10
    i //= 10
    b2 = i % 126
    i //= 126
    return bytes([0x81 + i // 10, 0x30 + i % 10, 0x81 + b2, 0x30 + b3])


# Unicode 15.0 characters above the BMP that the table lists: the Mongolian
# Supplement letters and the CJK ideographs of Extensions B to H and of the
# Compatibility Ideographs Supplement.
GB_SUPPLEMENTARY = [
    (0x11660, 0x1166C), (0x20000, 0x2A6DF), (0x2A700, 0x2B739), (0x2B740, 0x2B81D),
    (0x2B820, 0x2CEA1), (0x2CEB0, 0x2EBE0), (0x2F800, 0x2FA1D), (0x30000, 0x3134A),
    (0x31350, 0x323AF),
]

# Two-byte codes whose 2022 character differs from what the converter gives.
GB2022_TWO = {
    0xA6D9: 0xFE10, 0xA6DA: 0xFE12, 0xA6DB: 0xFE11, 0xA6DC: 0xFE13, 0xA6DD: 0xFE14,
    0xA6DE: 0xFE15, 0xA6DF: 0xFE16, 0xA6EC: 0xFE17, 0xA6ED: 0xFE18, 0xA6F3: 0xFE19,
    0xFE59: 0x9FB4, 0xFE61: 0x9FB5, 0xFE66: 0x9FB6, 0xFE67: 0x9FB7, 0xFE6D: 0x9FB8,
    0xFE7E: 0x9FB9, 0xFE90: 0x9FBA, 0xFEA0: 0x9FBB,
    0xFE51: 0xE816, 0xFE52: 0xE817, 0xFE53: 0xE818, 0xFE6C: 0xE831, 0xFE76: 0xE83B,
    0xFE91: 0xE855,
}
# Four-byte codes that moved to the private-use characters in 2022.
GB2022_FOUR = {
    0x82359037: 0xE81E, 0x82359038: 0xE826, 0x82359039: 0xE82B, 0x82359130: 0xE82C,
    0x82359131: 0xE832, 0x82359132: 0xE843, 0x82359133: 0xE854, 0x82359134: 0xE864,
    0x84318236: 0xE78D, 0x84318237: 0xE78F, 0x84318238: 0xE78E, 0x84318239: 0xE790,
    0x84318330: 0xE791, 0x84318331: 0xE792, 0x84318332: 0xE793, 0x84318333: 0xE794,
    0x84318334: 0xE795, 0x84318335: 0xE796,
}


def gb18030():
    lu = {}
    for c in doubles(range(0x81, 0xFF), list(range(0x40, 0x7F)) + list(range(0x80, 0xFF))):
        cp = GB2022_TWO.get(pack(c))
        lu[c] = chr(cp).encode() if cp else conv("UTF-8", "GB18030", c)
        assert lu[c] is not None and len(lu[c].decode()) == 1 and ord(lu[c].decode()) <= 0xFFFF, c
    for i in range(39420):
        c = gb_linear(i)
        cp = GB2022_FOUR.get(pack(c))
        lu[c] = chr(cp).encode() if cp else conv("UTF-8", "GB18030", c)
        assert lu[c] is not None and len(lu[c].decode()) == 1, c
    bmp = sorted(ord(v.decode()) for v in lu.values())
    assert bmp == list(range(0x80, 0xD800)) + list(range(0xE000, 0x10000)), "BMP not covered once"
    for lo, hi in GB_SUPPLEMENTARY:
        for cp in range(lo, hi + 1):
            c = gb_linear(0x2E248 + cp - 0x10000)  # 90 30 81 30 is U+10000
            assert conv("UTF-8", "GB18030", c) == chr(cp).encode(), hex(cp)
            lu[c] = chr(cp).encode()
    return lu, inverse(lu, only_one)


# GBK (code page 936) puts U+E815-U+E864 at FE50-FEA0; GB18030 gives 14 of
# those codes the same place and the other 66 the four-byte codes from
# 83 36 C9 34 on, in order.
GBK_GB_KEEP = {0xFE51, 0xFE52, 0xFE53, 0xFE59, 0xFE61, 0xFE66, 0xFE67, 0xFE6C, 0xFE6D, 0xFE76, 0xFE7E,
               0xFE90, 0xFE91, 0xFEA0}


def gbk_gb18030_diff():
    fwd = []
    lin = None
    for t in range(0x50, 0xA1):
        if t == 0x7F:
            continue
        k = 0xFE00 | t
        if k in GBK_GB_KEEP:
            fwd.append((k, k))
            continue
        if lin is None:
            lin = 0
            while pack(gb_linear(lin)) != 0x8336C934:
                lin += 1
        v = pack(gb_linear(lin))
        lin += 1
        # The 2005 converter agrees on where the private-use character goes.
        pua = chr(0xE815 + len(fwd)).encode()
        assert conv("GB18030", "UTF-8", pua) == gb_linear(lin - 1), hex(k)
        fwd.append((k, v))
    assert len(fwd) == 80 and fwd[-2][1] == 0x8336CF39
    back = sorted((v, k) for k, v in fwd if k != v)
    assert len(back) == 66
    return fwd, back


def rows(d, kf, vf):
    return sorted((kf(k), vf(v)) for k, v in d.items())


def utf8_key(v):
    return pack(v)


def cp_of(v):
    s = v.decode()
    assert len(s) == 1
    return ord(s)


def cps_of(v):
    """The code-point table's value of a local code: its code point, or for
    two characters first << 16 | second (above 0x10FFFF)."""
    s = v.decode()
    if len(s) == 1:
        return ord(s)
    assert len(s) == 2 and ord(s[1]) <= 0xFFFF, v
    r = ord(s[0]) << 16 | ord(s[1])
    assert 0x10FFFF < r <= 0xFFFFFFFF, v
    return r


def header():
    libc_version = subprocess.run(["ldd", "--version"], capture_output=True, text=True).stdout.splitlines()[0]
    return ("// Generated by tools/gen_charset_tables.py from the C library's iconv converters\n"
            "// (%s): do not edit.\n" % libc_version)


def emit_table(f, name, rs):
    keys = [k for k, _ in rs]
    assert keys == sorted(set(keys)), name + " keys not unique and sorted"
    f.write("extern const qz_map_row %s[%d] = {\n" % (name, len(rs)))
    line = []
    for k, v in rs:
        line.append("{0x%x,0x%x}," % (k, v))
        if len(line) == 6:
            f.write("".join(line) + "\n")
            line = []
    if line:
        f.write("".join(line) + "\n")
    f.write("};\n")


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "src", "charset")
    pages = [
        # file, maker, UTF-8 names (LU, UL), UTF-16 names or None
        ("gbk", gbk, ("LUmapGBK", "ULmapGBK"), ("LU16mapGBK", "U16LmapGBK")),
        ("big5", big5, ("LUmapBIG5", "ULmapBIG5"), ("LU16mapBIG5", "U16LmapBIG5")),
        ("iso8859_9", lambda: simple("ISO-8859-9", singles()), ("LUmapISO8859_9", "ULmapISO8859_9"),
         ("LU16mapISO8859_9", "U16LmapISO8859_9")),
        ("euc_jp", euc_jp, ("LUmapEUC_JP", "ULmapEUC_JP"), None),
        ("euc_kr", lambda: simple("CP949", doubles(range(0x81, 0xFF), range(0x40, 0xFF))),
         ("LUmapEUC_KR", "ULmapEUC_KR"), ("LU16mapEUCKR", "U16LmapEUCKR")),
        ("koi8r", lambda: simple("KOI8-R", singles()), ("LUmapKOI8R", "ULmap_KOI8R"), None),
        ("gb18030", gb18030, ("LUmapGB18030_2022", "ULmapGB18030_2022"),
         ("LU16mapGB18030_2022", "U16LmapGB18030_2022")),
        ("iso8859_11", lambda: simple("CP874", singles()), ("LUmapISO8859_11", "ULmapISO8859_11"), None),
    ]
    head = header()
    counts = []
    for fname, maker, u8, u16 in pages:
        lu, ul = maker()
        path = os.path.join(out, "map_%s.cpp" % fname)
        with open(path, "w") as f:
            f.write(head + '#include "charset/cs_map.h"\n\n')
            t = rows(lu, pack, pack)
            emit_table(f, u8[0], t)
            counts.append((u8[0], len(t)))
            t = rows(ul, utf8_key, pack)
            emit_table(f, u8[1], t)
            counts.append((u8[1], len(t)))
        if u16:
            path = os.path.join(out, "map_%s_u16.cpp" % fname)
            with open(path, "w") as f:
                f.write(head + '#include "charset/cs_map.h"\n\n')
                t = rows(lu, pack, cps_of)
                emit_table(f, u16[0], t)
                counts.append((u16[0], len(t)))
                t = sorted((cp_of(k), pack(v)) for k, v in ul.items())
                emit_table(f, u16[1], t)
                counts.append((u16[1], len(t)))
        print("wrote", path)
    fwd, back = gbk_gb18030_diff()
    path = os.path.join(out, "map_gbk_gb18030.cpp")
    with open(path, "w") as f:
        f.write(head + '#include "charset/cs_map.h"\n\n')
        emit_table(f, "GBKmapGB18030", fwd)
        emit_table(f, "GB18030mapGBK", back)
    print("wrote", path)
    with open(os.path.join(out, "cs_map_rows.h"), "w") as f:
        f.write(head + "#pragma once\n\n")
        for name, n in counts:
            f.write("#define %s_ROWS %du\n" % (name, n))
    for name, n in counts:
        print("%-22s %d" % (name, n))


if __name__ == "__main__":
    main()
