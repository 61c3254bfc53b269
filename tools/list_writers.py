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
       tools/list_writers.py --check [SOURCE_DIR]
Prints the inventory's problems, one a line (see check); nothing when sound.
"""
import os
import re
import sys

# A writer's word is one word of a function's name (the name cut at its
# underscores, digits at a word's end dropped), in one of the forms it
# takes; a word that merely contains one ("input", "output", "general",
# "fillinfo", "packable") is not one.
FORMS = {
    "write": ("write", "writes", "rewrite", "pwrite"),
    "save": ("save", "saves"),
    "pack": ("pack", "packs", "packed", "package"),
    "encode": ("encode", "encodes", "encoded"),
    "compress": ("compress", "compresses", "compressed"),
    "serial": ("serial", "serialize", "serialise"),
    "dump": ("dump", "dumps"),
    "flush": ("flush", "flushes", "fflush"),
    "fill": ("fill", "fills"),
    "build": ("build", "builds"),
    "gen": ("gen", "generate", "generates"),
    "make": ("make", "makes"),
    "store": ("store", "stores", "restore"),
    "put": ("put", "puts"),
}
WORDS = {form for forms in FORMS.values() for form in forms}
# Two-word phrases: "to_file", "to_rec", "to_byte", "to_buf".
PHRASES = {("to", "file"), ("to", "rec"), ("to", "byte"), ("to", "bytes"), ("to", "buf")}
NOT_NAME = re.compile(r"unpack|decode|uncompress|decompress", re.I)


def name_words(fn):
    return [re.sub(r"\d+$", "", w.lower()) for w in fn.split("_") if w]


def writer_name(fn):
    """Whether a word of the name is a writer's word (or two are a phrase)."""
    words = name_words(fn)
    return any(w in WORDS for w in words) or any(p in PHRASES for p in zip(words, words[1:]))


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


# ---- the inventory's own checks (--check) -------------------------------------------

TEST_DEF = re.compile(r"^\s*(?:TEST|TEST_F|TEST_P|TYPED_TEST)\s*\(\s*(\w+)\s*,\s*(\w+)\s*\)", re.M)
TEST_REF = re.compile(r"\b([A-Z]\w*)\.([A-Z]\w*)\b")
GAPS = "## Writers no named test drives yet"
UNVERIFIED = "## Whole-file writers not yet read back before they replace"
# The one function through which a whole-file writer reads its output back.
VERIFIED = "cfg_verified_replace"


def test_files(root):
    """{"Suite.Name": path of the file that defines it}."""
    out = {}
    for dirpath, _, names in os.walk(os.path.join(root, "tests")):
        for name in names:
            if name.endswith((".cpp", ".cc", ".h")):
                path = os.path.join(dirpath, name)
                text = open(path, encoding="utf-8", errors="replace").read()
                for m in TEST_DEF.finditer(text):
                    out[m.group(1) + "." + m.group(2)] = path
    return out


def section_names(doc, title):
    """The backticked names of a section (up to the next heading)."""
    at = doc.find(title)
    if at < 0:
        return set()
    end = doc.find("\n## ", at + len(title))
    return set(re.findall(r"`(\w+)`", doc[at:end if end >= 0 else len(doc)]))


def definers(root):
    """{function: the source file that defines it} for src/."""
    out = {}
    decl = re.compile(r"^QZ_API\s[^;{]*?\b(\w+)\s*\([^;]*?\)\s*\{", re.M | re.S)
    for dirpath, _, names in os.walk(os.path.join(root, "src")):
        for name in names:
            if name.endswith(".cpp"):
                path = os.path.join(dirpath, name)
                for m in decl.finditer(open(path, encoding="utf-8", errors="replace").read()):
                    out.setdefault(m.group(1), path)
    return out


def twins(a, b):
    return a != b and (a.startswith(b + "_") or b.startswith(a + "_"))


def check(root):
    """Problems of docs/inventory/writers.md, one a line: a test a row names
    that no file defines; a function of a row that no file of its named tests
    calls (nor a twin of one that is), unless the section of writers no test
    drives yet lists it (which then must not be driven); a whole-file writer
    (its file "replaced safely", or a name ending in write_to_file; not a
    dump read as it is) whose source does not go through the read-back,
    unless listed as not yet read back (which then must not go through it)."""
    doc = open(os.path.join(root, "docs", "inventory", "writers.md"), encoding="utf-8").read()
    tests = test_files(root)
    gaps = section_names(doc, GAPS)
    unverified = section_names(doc, UNVERIFIED)
    defined = definers(root)
    texts = {}
    problems = []
    for line in doc.splitlines():
        if not line.startswith("| `"):
            continue
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) < 5:
            continue
        funcs = re.findall(r"`(\w+)`", cells[0])
        refs = [m.group(1) + "." + m.group(2) for m in TEST_REF.finditer(cells[-1])]
        files = set()
        for ref in refs:
            if ref not in tests:
                problems.append("%s: names the test %s, which no file under tests/ defines" % (funcs[0], ref))
            else:
                files.add(tests[ref])
        for path in files:
            if path not in texts:
                texts[path] = open(path, encoding="utf-8", errors="replace").read()
        driven = [f for f in funcs if any(re.search(r"\b%s\b" % f, texts[p]) for p in files)]
        for f in funcs:
            ok = f in driven or any(twins(f, d) for d in driven)
            if not ok and f not in gaps:
                problems.append("%s: no test its row names drives it" % f)
            if ok and f in gaps:
                problems.append("%s: driven by a named test, yet listed among the writers no test drives" % f)
        # A whole-file writer: its file is replaced safely, or its name says
        # it writes to a file (a dump, read as it is, has no reader).
        if "the file as it is" in cells[3]:
            continue
        for f in funcs:
            if "replaced safely" in cells[2] or f.endswith("write_to_file"):
                src = defined.get(f)
                through = src is not None and VERIFIED in open(src, encoding="utf-8", errors="replace").read()
                if not through and f not in unverified:
                    problems.append("%s: replaces a file without reading its output back through %s" % (f, VERIFIED))
                if through and f in unverified:
                    problems.append("%s: reads its output back, yet listed as not yet read back" % f)
    return problems


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--check":
        root = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
        for p in check(root):
            print(p)
        return
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    funcs = exported(root)
    notes = comments(root)
    rows = []
    for fn, header in funcs.items():
        by_name = writer_name(fn) and NOT_NAME.search(fn) is None
        by_comment = COMMENT.search(notes.get(fn, "")) is not None and NOT_NAME.search(fn) is None
        if by_name or by_comment:
            rows.append((header, fn))
    for header, fn in sorted(rows):
        print(header, fn)


if __name__ == "__main__":
    main()
