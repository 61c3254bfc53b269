#!/usr/bin/env python3
"""Lists the exported functions of the common code's headers that may write
a file, a record, an image or a packed, encoded or compressed form: the
candidate rows of docs/inventory/writers.md.

A function of src/exports.txt declared in include/qz/*.h is listed when its
name holds a writer's word (write, save, pack, encode, compress, serial,
dump, flush, to_file, to_rec, to_byte, to_buf, fill, build, gen, make,
store, put) and no reader's word (unpack, decode, uncompress, decompress),
or when the comment right above its declaration says that it writes,
rewrites or replaces a file, or packs, encodes or compresses.  Every name
printed stands in the inventory: in a table row, or in its list of names
that write no form of their own.

Usage: tools/list_writers.py [SOURCE_DIR]   (default: this file's ../)
Prints "<header> <function>" lines, sorted.
"""
import os
import re
import sys

NAME = re.compile(r"write|save|pack|encode|compress|serial|dump|flush|to_file|to_rec|to_byte|to_buf|fill|build|"
                  r"gen|make|store|put", re.I)
NOT_NAME = re.compile(r"unpack|decode|uncompress|decompress", re.I)
COMMENT = re.compile(r"\b(re)?writes? (the |a |its |one |every )?(whole )?(file|image|text of|qz|\w+\.ini)|"
                     r"\brewrit|\breplaces? .{0,40}file|\bpack(s|ed)\b|\bencod(es|ed)\b|\bcompress(es|ed)\b",
                     re.I | re.S)
DECL = re.compile(r"QZ_API\s+[^;(]*?\b(\w+)\s*\(")


def exported(root):
    """{function: header} for the functions of src/exports.txt."""
    out = {}
    header = None
    with open(os.path.join(root, "src", "exports.txt"), encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            if line.startswith("["):
                header = line.strip("[]")
                continue
            parts = line.split()
            if len(parts) == 1 and header is not None and header.startswith("qz/"):
                out[parts[0]] = header
    return out


def comments(root):
    """{function: the comment block right above its declaration}."""
    out = {}
    inc = os.path.join(root, "include", "qz")
    for name in sorted(os.listdir(inc)):
        if not name.endswith(".h"):
            continue
        text = open(os.path.join(inc, name), encoding="utf-8", errors="replace").read()
        last_comment = ""
        pos = 0
        for m in re.finditer(r"/\*.*?\*/|QZ_API[^;]*;", text, re.S):
            chunk = m.group(0)
            if chunk.startswith("/*"):
                # A comment serves the declarations that follow it until a
                # blank line parts them.
                last_comment = chunk
            else:
                between = text[pos:m.start()]
                if "\n\n" in between and not between.strip().startswith("/*"):
                    last_comment = ""
                d = DECL.search(chunk)
                if d:
                    out[d.group(1)] = last_comment
            pos = m.end()
    return out


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    funcs = exported(root)
    notes = comments(root)
    rows = []
    for fn, header in funcs.items():
        by_name = NAME.search(fn) is not None and NOT_NAME.search(fn) is None
        by_comment = COMMENT.search(notes.get(fn, "")) is not None and NOT_NAME.search(fn) is None
        if by_name or by_comment:
            rows.append((header, fn))
    for header, fn in sorted(rows):
        print(header, fn)


if __name__ == "__main__":
    main()
