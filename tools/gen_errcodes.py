#!/usr/bin/env python3
"""Generates the two named code lists:
  - include/qz/errcodes.h, the codes of the error-message catalogue, from
    src/err/qzerr_rows.inc;
  - include/qz/dpicodes.h, the client's own result codes (70000 success,
    70001.. warnings, -70000.. errors), from the English column of the
    client's message tables (dpi_diag_msg.cpp under src/dpi).

Every code that has an English text gets one name: "EC_" and the words of
the text in capitals (at most 40 characters, cut at a word), unless the
table PREFERRED below names it.  Codes whose texts are not filled in yet get
no name; a row gains its name when its text arrives.  Two codes whose texts
give the same name both carry their number ("EC_DATA_OVERFLOW_6102").

A client code gets the name the client's sources use (CLIENT_NAMES below),
else "DPI_ERR_" / "DPI_WARN_" and the words of its text.

Run after every change of the catalogue or of the client's tables:
tools/gen_errcodes.py.  tests/err and tests/dpi check that the headers and
the tables agree.
"""
import glob
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ROWS = os.path.join(ROOT, "src", "err", "qzerr_rows.inc")
OUT = os.path.join(ROOT, "include", "qz", "errcodes.h")
CLIENT_OUT = os.path.join(ROOT, "include", "qz", "dpicodes.h")

# Names kept short where the code is everywhere on error paths.
PREFERRED = {
    -503: "EC_OUT_OF_MEMORY",
    -6102: "EC_DATA_OVERFLOW",
    -6108: "EC_STRING_TRUNCATED",
    -6803: "EC_INVALID_PARAMETER_VALUE",
    101: "EC_WARN_STRING_TRUNCATED",
}

# The names the client's sources use; every other code of the client's
# tables is named after its text.
CLIENT_NAMES = {
    70000: "DPI_SUCCESS",
    70001: "DPI_WARN_EMPTY_AS_NULL",
    70002: "DPI_WARN_BUF_NOT_ENOUGH",
    70003: "DPI_WARN_STR_BUF_NOT_ENOUGH",
    70004: "DPI_WARN_STR_TRUNCATE",
    70005: "DPI_WARN_SCALE_LOST",
    70006: "DPI_WARN_CON_ATTR_CHANGED",
    70007: "DPI_WARN_OPTION_CHANGED",
    70008: "DPI_WARN_PRIMARY_SUSPEND",
    70009: "DPI_WARN_PRIMARY_MOUNT",
    70010: "DPI_WARN_STANDBY_MOUNT",
    70011: "DPI_WARN_STANDBY_OPEN",
    70012: "DPI_WARN_CHAR_NOT_INTEGRATED",
    70013: "DPI_WARN_CURSOR_CONFLICT",
    70014: "DPI_WARN_CHG_PWD_FAILURE",
    70015: "DPI_WARN_CON_SWITCHED",
    70016: "DPI_WARN_RADIUS_CHALLENGE",
    70017: "DPI_WARN_DTFMT_TOO_LONG",
    70018: "DPI_WARN_KILL_ENDED_CALL",
    -70000: "DPI_ERR_GENERAL",
    -70001: "DPI_ERR_INVALID_DATA_BUF",
    -70002: "DPI_ERR_INVALID_DATA_LEN",
    -70003: "DPI_ERR_INVALID_DTYPE",
    -70004: "DPI_ERR_INVALID_CTYPE",
    -70005: "DPI_ERR_STR_TRUNC",
    -70006: "DPI_ERR_INVALID_PREC",
    -70007: "DPI_ERR_INVALID_SCALE",
    -70008: "DPI_ERR_DTYPE_CNVT",
    -70009: "DPI_ERR_UTF_NOT_INTEGRATED",
    -70010: "DPI_ERR_INVALID_INTERVAL",
    -70011: "DPI_ERR_INVALID_CVT_STR",
    -70012: "DPI_ERR_OUT_OF_RANGE",
    -70013: "DPI_ERR_CONVERT",
    -70014: "DPI_ERR_ILLEGAL_CHAR",
    -70015: "DPI_ERR_INVALID_DATE_STR",
    -70016: "DPI_ERR_DATE_OVERFLOW",
    -70017: "DPI_ERR_OUT_OF_MEMORY",
    -70018: "DPI_ERR_BUF_NOT_ENOUGH",
    -70019: "DPI_ERR_NETWORK",
    -70020: "DPI_ERR_CRC_CHECK",
    -70021: "DPI_ERR_INVALID_OPERATION",
    -70022: "DPI_ERR_TRX_STATE_UNKNOWN",
    -70023: "DPI_ERR_INVALID_PARAM_VALUE",
    -70024: "DPI_ERR_CON_IN_USE",
    -70025: "DPI_ERR_CON_NOT_OPENED",
    -70026: "DPI_ERR_FUNC_SEQUENCE",
    -70027: "DPI_ERR_CURSOR_STATUS",
    -70028: "DPI_ERR_CREATE_SOCKET",
    -70029: "DPI_ERR_CREATE_ENC_DATA",
    -70030: "DPI_ERR_SVR_VERSION",
    -70031: "DPI_ERR_ENC_SYS_INIT",
    -70032: "DPI_ERR_INVALID_IND_PTR",
    -70033: "DPI_ERR_INVALID_COL_INDEX",
    -70034: "DPI_ERR_PUT_DATA_ALREADY",
    -70035: "DPI_ERR_NULL_POINTER",
    -70036: "DPI_ERR_HANDLE_STATUS",
    -70037: "DPI_ERR_STR_NOT_INTEGRATED",
    -70038: "DPI_ERR_PARAM_BIND_TYPE",
    -70039: "DPI_ERR_PARAM_COUNT",
    -70040: "DPI_ERR_PARAM_TYPE_MISMATCH",
    -70041: "DPI_ERR_INVALID_ATTR",
    -70042: "DPI_ERR_ATTR_READONLY",
    -70043: "DPI_ERR_INVALID_DESC_TYPE",
    -70044: "DPI_ERR_NOT_SUPPORT",
    -70045: "DPI_ERR_DESC_INDEX",
    -70046: "DPI_ERR_CURSOR_POSITION",
    -70047: "DPI_ERR_INVALID_STR_LEN",
    -70051: "DPI_ERR_NOT_CURSOR_SPEC",
    -70049: "DPI_ERR_PREC_SCALE",
    -70052: "DPI_ERR_INVALID_CURSOR_TYPE",
    -70053: "DPI_ERR_INVALID_ATTR_VALUE",
    -70054: "DPI_ERR_NOT_IMPLEMENTED",
    -70055: "DPI_ERR_INVALID_FETCH_TYPE",
    -70059: "DPI_ERR_INVALID_BOOKMARK",
    -70060: "DPI_ERR_ROW_TOO_LONG",
    -70071: "DPI_ERR_FIELD_ID",
    -70061: "DPI_ERR_DATA_NOT_IN_BUF",
    -70062: "DPI_ERR_SCHEMA_NAME",
    -70063: "DPI_ERR_TABLE_NAME",
    -70064: "DPI_ERR_INVALID_CONFIG",
    -70065: "DPI_ERR_SWITCHED",
    -70066: "DPI_ERR_SWITCH_FAILED",
    -70067: "DPI_ERR_CPR_NOT_LOADED",
    -70068: "DPI_ERR_COMPRESS",
    -70069: "DPI_ERR_DECOMPRESS",
    -70070: "DPI_ERR_SSL_INIT",
    -70072: "DPI_ERR_CUR_NAME_EXISTS",
    -70073: "DPI_ERR_KERBEROS",
    -70078: "DPI_ERR_DEFAULT_PARAM",
    -70082: "DPI_ERR_MSG_ENCRYPT",
    -70083: "DPI_ERR_MSG_DECRYPT",
    -70084: "DPI_ERR_INVALID_ARG",
    -70085: "DPI_ERR_CONCAT_NULL",
    -70086: "DPI_ERR_NO_OBJ_DESC",
    -70088: "DPI_ERR_RW_SEPARATE",
    -70089: "DPI_ERR_CRYPTO_LOAD",
    -70090: "DPI_ERR_CRYPTO_VERSION",
    -70091: "DPI_ERR_XA_AUTOCOMMIT",
    -70092: "DPI_ERR_UKEY_NAME",
    -70093: "DPI_ERR_UKEY_PIN",
    -70094: "DPI_ERR_UKEY_CERT",
    -70095: "DPI_ERR_TOO_MANY_PARAMS",
    -70096: "DPI_ERR_USER_OR_PWD",
    -70097: "DPI_ERR_INVALID_HEX",
    -70098: "DPI_ERR_COMM_ENGINE",
    -70099: "DPI_ERR_UNKNOWN_DTYPE",
    -70100: "DPI_ERR_ROWID_VERSION",
    -70101: "DPI_ERR_INVALID_COMM_MSG",
    -70102: "DPI_ERR_CRYPTO_DEVICE",
    -70103: "DPI_ERR_STMT_INVALID",
    -70104: "DPI_ERR_SQL_LEX",
    -70105: "DPI_ERR_RW_SYNC",
    -70106: "DPI_ERR_INTERNAL",
    -70111: "DPI_ERR_FE_OVERFLOW",
    -70112: "DPI_ERR_FE_MODE",
    -70113: "DPI_ERR_LOB_TOO_LONG",
    -70114: "DPI_ERR_MSG_TOO_LONG",
    -70115: "DPI_ERR_UKEY_NOT_CONFIGURED",
    -70116: "DPI_ERR_CERT_EXPIRED",
    -70117: "DPI_ERR_CERT_NOT_YET_VALID",
    -70118: "DPI_ERR_ASYNC_PENDING",
}

ROW = re.compile(r'^\s*QZERR_(EN|ROW|NONE)\((-?\d+)(.*)\)\s*(//.*)?$')
STRING = re.compile(r'"((?:[^"\\]|\\.)*)"')


def english(kind, rest):
    if kind == "NONE":
        return ""
    texts = STRING.findall(rest)
    if not texts:
        return ""
    # Adjacent literals ("a" "b") of the last argument are one text.
    if kind == "EN":
        return "".join(texts)
    # QZERR_ROW(code, n, cn, tw, en): the English text is the last argument.
    return "".join(STRING.findall(split_args(rest)[-1]))


def split_args(text):
    """Splits at the commas that are outside string literals."""
    args, cur, quoted, escaped = [], "", False, False
    for ch in text:
        if quoted:
            cur += ch
            if escaped:
                escaped = False
            elif ch == "\\":
                escaped = True
            elif ch == '"':
                quoted = False
        elif ch == '"':
            quoted = True
            cur += ch
        elif ch == ",":
            args.append(cur)
            cur = ""
        else:
            cur += ch
    args.append(cur)
    return args


def derive(text, prefix="EC", limit=43):
    text = re.sub(r"\\x[0-9A-Fa-f]{2}", " ", text)
    text = re.sub(r"%[-+ #0-9.]*[a-zA-Z]+", " ", text)
    words = re.findall(r"[A-Za-z0-9]+", text)
    name = prefix
    for w in words:
        if len(name) + 1 + len(w) > limit and name != prefix:
            break
        name += "_" + w.upper()
    return name if name != prefix else ""


def main():
    texts = {}
    order = []
    with open(ROWS, encoding="latin-1") as f:
        for line in f:
            m = ROW.match(line)
            if not m:
                continue
            kind, code, rest = m.group(1), int(m.group(2)), m.group(3)
            if code not in texts:
                order.append(code)
                texts[code] = ""
            t = english(kind, rest)
            if t:
                texts[code] = t  # a later row of a code is the one found
    names = {}
    for code in order:
        n = PREFERRED.get(code) or derive(texts[code])
        if n:
            names[code] = n
    seen = {}
    for code, n in names.items():
        seen.setdefault(n, []).append(code)
    for n, codes in seen.items():
        if len(codes) > 1:
            for c in codes:
                if c not in PREFERRED:
                    names[c] = "%s_%d" % (n, abs(c))
    assert len(set(names.values())) == len(names), "duplicate names"
    out = [
        "/*",
        " * qz/errcodes.h - named error and warning codes of the error-message",
        " * catalogue.  Generated by tools/gen_errcodes.py from",
        " * src/err/qzerr_rows.inc: do not edit; change the catalogue and run the",
        " * generator again.",
        " *",
        " * Negative codes are errors, positive codes warnings.  Each value's",
        " * English text follows it.",
        " */",
        "#ifndef QZ_ERRCODES_H",
        "#define QZ_ERRCODES_H",
        "",
    ]
    for code in sorted(names, key=lambda c: (c >= 0, abs(c))):
        value = "(%d)" % code if code < 0 else "%d" % code
        text = texts[code].replace("*/", "* /")
        if code in PREFERRED and not texts[code]:
            text = ""
        out.append("#define %-44s %-8s /* %s */" % (names[code], value, text))
    out += ["", "#endif /* QZ_ERRCODES_H */", ""]
    with open(OUT, "w", encoding="latin-1") as f:
        f.write("\n".join(out))
    return 0


def client_tables():
    """The English texts of the client's error and warning tables: code ->
    text, from the DPI_ERR_INFO and DPI_WARN_INFO arrays."""
    found = glob.glob(os.path.join(ROOT, "src", "dpi", "**", "dpi_diag_msg.cpp"), recursive=True)
    if len(found) != 1:
        sys.exit("dpi_diag_msg.cpp not found once under src/dpi")
    with open(found[0], encoding="latin-1") as f:
        text = f.read()
    texts = {}
    for table, base, sign in (("DPI_ERR_INFO", -70000, -1), ("DPI_WARN_INFO", 70000, 1)):
        m = re.search(r"\b%s\[\d+\]\s*=\s*\{(.*?)\};" % table, text, re.S)
        if not m:
            sys.exit("table %s not found in %s" % (table, found[0]))
        rows = re.findall(r'"((?:[^"\\]|\\.)*)"\s*,', m.group(1))
        for i, t in enumerate(rows):
            texts[base + sign * i] = t
    return texts


def client_main():
    texts = client_tables()
    names = {}
    for code in sorted(texts, key=lambda c: (c < 0, abs(c))):
        prefix = "DPI_ERR" if code < 0 else "DPI_WARN"
        n = CLIENT_NAMES.get(code) or derive(texts[code], prefix, 36)
        if not n:
            sys.exit("client code %d has neither a name nor a text" % code)
        names[code] = n
    missing = set(CLIENT_NAMES) - set(names)
    if missing:
        sys.exit("named client codes outside the tables: %s" % sorted(missing))
    assert len(set(names.values())) == len(names), "duplicate client names"
    out = [
        "/*",
        " * qz/dpicodes.h - named result codes of the client library: 70000",
        " * success, 70001.. warnings, -70000.. errors.  These are the codes",
        " * dpi_get_diag_rec reports for the client's own conditions (the",
        " * server's codes are those of qz/errcodes.h).  Generated by",
        " * tools/gen_errcodes.py from the client's message tables: do not edit.",
        " *",
        " * Each value's English text follows it.",
        " */",
        "#ifndef QZ_DPICODES_H",
        "#define QZ_DPICODES_H",
        "",
    ]
    for code in sorted(names, key=lambda c: (c < 0, abs(c))):
        value = "(%d)" % code if code < 0 else "%d" % code
        text = texts[code].replace("*/", "* /")
        out.append("#define %-36s %-8s /* %s */" % (names[code], value, text) if text else
                   "#define %-36s %s" % (names[code], value))
    out += ["", "#endif /* QZ_DPICODES_H */", ""]
    with open(CLIENT_OUT, "w", encoding="latin-1") as f:
        f.write("\n".join(out))
    return 0


if __name__ == "__main__":
    sys.exit(main() or client_main())
