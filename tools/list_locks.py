#!/usr/bin/env python3
"""Lists the library's process-wide locks: the candidate rows of
docs/inventory/locks.md.

A lock is a pthread mutex, reader-writer or spin lock, an os_mutex2, an
os_rwlock, an os_shared_mutex or a std mutex, or a record (struct or
class, of src/ or include/) that holds one, however deeply.  A
process-wide lock is a variable of such a type (or an array of them, or a
pointer to mutexes) with static storage that is not per thread: defined
at namespace scope in a source of src/ (a line that starts at the first
column, as the house format writes them), or a function's `static` one.
Declarations (`extern`) are not definitions and are skipped.

Every name printed stands in the inventory, in the row that says how the
lock crosses a fork.

Usage: tools/list_locks.py [SOURCE_DIR]   (default: this file's ../)
Prints "<source> <variable>" lines, sorted; <source> is relative to src/.
"""
import os
import re
import sys

BASE = {"pthread_mutex_t", "pthread_rwlock_t", "pthread_spinlock_t", "os_mutex2", "os_rwlock", "os_shared_mutex",
        "std::mutex", "std::shared_mutex", "std::recursive_mutex", "std::timed_mutex", "std::recursive_timed_mutex",
        "std::shared_timed_mutex"}
# A pointer to one of these is a process-wide array of mutexes when it is
# a variable of static storage (a lock table made at start).
POINTED = {"pthread_mutex_t", "os_mutex2"}

TYPE = r"(?:std::\w+|\w+)"
RECORD = re.compile(r"^(?:typedef\s+)?(?:struct|class)\s+(?:alignas\([^)]*\)\s+)?(\w+)[^;{]*\{(.*?)^\}\s*(\w*)\s*;", re.S | re.M)
MEMBER = re.compile(r"^\s*(?:mutable\s+|volatile\s+)*(?:struct\s+)?(" + TYPE + r")\s+(\w+)", re.M)
# A definition of static storage: at the first column (namespace scope), or
# `static` inside a function.
TOP = re.compile(r"^(?:(?:static|inline|constinit|const|volatile|alignas\(\w+\))\s+)*(?:struct\s+)?(" + TYPE +
                 r")\s*(\*?)\s*(\w+)\s*(?:\[[^\]]*\]\s*)*(?:=|\{|;)")
LOCAL = re.compile(r"^\s+static\s+(?:(?:inline|constinit|const|volatile)\s+)*(?:struct\s+)?(" + TYPE +
                   r")\s*(\*?)\s*(\w+)\s*(?:\[[^\]]*\]\s*)*(?:=|\{|;)")


def sources(root, top, exts):
    for d, _, files in os.walk(os.path.join(root, top)):
        for name in sorted(files):
            if name.endswith(exts):
                path = os.path.join(d, name)
                yield path, open(path, encoding="utf-8", errors="replace").read()


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def lock_records(root):
    """The names of records that hold a lock, however deeply."""
    members = {}
    for top in ("src", "include"):
        for _, text in sources(root, top, (".h", ".cpp", ".c")):
            for m in RECORD.finditer(strip_comments(text)):
                types = {t for t, _ in MEMBER.findall(m.group(2))}
                for name in (m.group(1), m.group(3)):
                    if name:
                        members.setdefault(name, set()).update(types)
    locks = set(BASE)
    grown = True
    while grown:
        grown = False
        for name, types in members.items():
            if name not in locks and types & locks:
                locks.add(name)
                grown = True
    return locks


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    locks = lock_records(root)
    rows = set()
    src = os.path.join(root, "src")
    for path, text in sources(root, "src", (".cpp", ".c")):
        for line in strip_comments(text).split("\n"):
            if line.startswith(("extern", "thread_local", "typedef", "using", "return")) or "thread_local" in line:
                continue
            m = TOP.match(line) or LOCAL.match(line)
            if not m:
                continue
            kind, pointer, name = m.groups()
            if kind in locks:
                rows.add((os.path.relpath(path, src), name))
    for source, name in sorted(rows):
        print(source, name)


if __name__ == "__main__":
    main()
