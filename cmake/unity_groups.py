#!/usr/bin/env python3
"""Packs the sources of the test programs into unity batches.

A unity batch compiles several .cpp files of one test program as one
translation unit, so that the test framework's headers are parsed and its
templates instantiated once per batch instead of once per file.  The files
were written as separate translation units, though: what one of them
declares at namespace scope (helpers in anonymous namespaces, fixtures,
constants, operators), what the headers that only it includes declare
(macros too), its using-directives and its pragmas would all be seen by the
files after it.  Two files therefore share a batch only when

  - no name declared at namespace scope by one of them, or by a header of
    the project that only it includes, is mentioned by the other one or by
    the headers of the project it includes (names of the headers both
    include are one and the same declaration);
  - they have the same file-level using-directives;
  - neither has a file-level pragma or macro definition.

A name reused across files then cannot change what the other file means: no
redefinition, no ambiguity, no overload that silently wins.  The check is
lexical and errs on the side of keeping files apart; a file that fits no
batch is compiled on its own.

Usage: unity_groups.py MAX_BATCH [-IDIR]... [-LDIR]... [-CFILE] [-RDIR] FILE...
-I names the include folders, -L the folders of library headers, -C a file
that keeps the analyses of unchanged files from one run to the next, -R the
folder that holds one folder per test program.
The files of one folder make one test program; with -R, the files of one
folder below DIR and of its subfolders do.  Prints one line per file,
"<group> <file>", where <group> is "-" for a file compiled on its own.
"""
import json
import os
import re
import sys

KEYWORDS = set("""
alignas alignof asm auto bool break case catch char char8_t char16_t char32_t
class concept const consteval constexpr constinit const_cast continue co_await
co_return co_yield decltype default delete do double dynamic_cast else enum
explicit export extern false final float for friend goto if inline int long
mutable namespace new noexcept nullptr operator override private protected
public register reinterpret_cast requires return short signed sizeof static
static_assert static_cast struct switch template this thread_local throw true
try typedef typeid typename union unsigned using virtual void volatile wchar_t
while
""".split())

TOKEN = re.compile(r"""
    (?P<raw>R"(?P<delim>[^(\s"]{0,16})\()
  | (?P<str>"(?:\\.|[^"\\\n])*")
  | (?P<chr>'(?:\\.|[^'\\\n])*')
  | (?P<lcom>//[^\n]*)
  | (?P<bcom>/\*.*?\*/)
  | (?P<pp>^[ \t]*\#(?:[^\n]*\\\n)*[^\n]*)
  | (?P<num>\.?[0-9](?:[eEpP][+-]|[0-9A-Za-z_.'])*)
  | (?P<id>[A-Za-z_][A-Za-z0-9_]*)
  | (?P<scope>::|->)
  | (?P<p>[^\sA-Za-z0-9_])
""", re.VERBOSE | re.DOTALL | re.MULTILINE)

# Function-like macros of the test framework used at namespace scope.
FRAMEWORK_MACRO = re.compile(
    r"(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P|TYPED_TEST_SUITE|TYPED_TEST_SUITE_P"
    r"|REGISTER_TYPED_TEST_SUITE_P|INSTANTIATE_TEST_SUITE_P|INSTANTIATE_TYPED_TEST_SUITE_P"
    r"|GTEST_\w+|MATCHER\w*|ACTION\w*|MOCK_\w+)$")

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"]+)"', re.MULTILINE)


def tokens(text):
    """(kind, text) pairs: "id", "p" (punctuation), "scope" (:: and ->),
    "lit" (literals) and "pp" (whole preprocessor lines); no comments."""
    out = []
    pos = 0
    n = len(text)
    while pos < n:
        m = TOKEN.search(text, pos)
        if not m:
            break
        pos = m.end()
        kind = m.lastgroup
        if kind == "delim":
            kind = "raw"
        if kind == "raw":
            delim = m.group("delim") or ""
            end = text.find(")" + delim + '"', pos)
            pos = n if end < 0 else end + len(delim) + 2
            out.append(("lit", ""))
        elif kind in ("str", "chr", "num"):
            out.append(("lit", ""))
        elif kind in ("lcom", "bcom"):
            continue
        elif kind == "pp":
            out.append(("pp", m.group().strip()))
        else:
            out.append((kind, m.group()))
    return out


def analyse(path):
    """Returns (declared names, mentioned names, file-level using-directives,
    whether it has a file-level pragma or macro definition) of a source or
    header.  Declared names are those a declaration at namespace scope
    introduces (functions, variables, types, aliases, enumerators of
    unscoped enumerations, operators, macros); mentioned names are all the
    identifiers of the file."""
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    toks = tokens(text)
    mentioned = {v for k, v in toks if k == "id"}
    declared = set()
    macros = set()
    usings = set()
    lone = False
    # Scope stack: "ns" for namespaces and extern "C" blocks, "enum" for
    # unscoped enumerations, anything else for bodies whose names stay
    # inside them.
    stack = []
    paren = 0
    prev = ("", "")
    pending = None
    count = len(toks)

    def at(j):
        return toks[j] if j < count else ("", "")

    i = 0
    while i < count:
        k, v = toks[i]
        nxt = at(i + 1)
        at_ns = all(s == "ns" for s in stack)
        if k == "pp":
            body = v[1:].strip()
            m = re.match(r"(pragma|define|undef)\b\s*([A-Za-z_]\w*)?", body)
            if m:
                if m.group(1) == "define" and m.group(2):
                    macros.add(m.group(2))
                if at_ns and not stack and m.group(1) != "undef":
                    lone = True
            i += 1
            continue
        if v == "(":
            # A declarator in parentheses: "ret (*name)(args)".
            if not paren and at_ns and at(i + 1)[1] in ("*", "&") and at(i + 2)[0] == "id" \
                    and at(i + 3)[1] == ")":
                declared.add(at(i + 2)[1])
            paren += 1
        elif v == ")":
            paren = max(0, paren - 1)
        elif v == "{":
            stack.append(pending if pending and not paren else "other")
            pending = None
        elif v == "}":
            if stack:
                stack.pop()
        elif v == ";" and not paren:
            pending = None
        elif k == "id" and not paren:
            if stack and stack[-1] == "enum" and all(s == "ns" for s in stack[:-1]) \
                    and prev[1] in ("{", ",") and nxt[1] in (",", "=", "}"):
                declared.add(v)
            if not at_ns:
                pass
            elif v == "namespace":
                pending = "ns"
                if nxt[0] == "id":
                    i += 1    # a named namespace: its members are what count
            elif v == "extern" and nxt[0] == "lit" and at(i + 2)[1] == "{":
                pending = "ns"
            elif v in ("struct", "class", "union") and prev[1] in ("<", ","):
                pass          # a template parameter
            elif v in ("struct", "class", "union", "enum"):
                j = i + 1
                scoped = v == "enum" and at(j)[1] in ("class", "struct")
                if scoped:
                    j += 1
                name = at(j)[1] if at(j)[0] == "id" and at(j)[1] not in KEYWORDS else None
                after = at(j + 1)[1] if name else at(j)[1]
                if after in ("{", ":", "final"):
                    # A definition (not a forward or elaborated mention).
                    pending = "enum" if v == "enum" and not scoped else "class"
                    if name:
                        declared.add(name)
                if name:
                    i = j     # the name is not also taken for a variable
            elif v == "using" and nxt[1] == "namespace":
                j = i + 2
                names = []
                while j < count and at(j)[1] != ";":
                    names.append(at(j)[1])
                    j += 1
                usings.add("".join(names))
                i = j
                continue
            elif v == "operator":
                declared.add("operator")
            elif v in KEYWORDS or prev[0] == "scope" or prev[1] == ".":
                pass
            elif nxt[1] == "(":
                # A function, unless a macro of the test framework.
                if not FRAMEWORK_MACRO.match(v):
                    declared.add(v)
            elif nxt[1] in ("=", ";", "[", ",", "{") and (
                    prev[0] == "id" or prev[1] in (">", "*", "&", "&&")):
                declared.add(v)
        prev = (k, v)
        i += 1
    return (frozenset(declared), frozenset(macros), frozenset(mentioned), frozenset(usings), lone,
            tuple(INCLUDE.findall(text)))


class Project:
    """The files' analyses and the project headers each file includes,
    resolved as the compiler resolves quoted includes (the including
    file's folder, then the include folders); both read once.  Headers
    under a library folder declare the entities of one linked program
    (the library, the test peer): a name they declare is the same entity
    whichever of them declares it."""

    def __init__(self, include_dirs, library_dirs, cache_file=None):
        self.include_dirs = include_dirs
        self.library_dirs = library_dirs
        self.info = {}
        self.includes = {}
        self.cache_file = cache_file
        self.cache = {}
        if cache_file:
            try:
                with open(cache_file, encoding="utf-8") as f:
                    self.cache = json.load(f)
            except (OSError, ValueError):
                self.cache = {}

    def analysis(self, path):
        """The analysis of a file, from the cache while the file keeps its
        modification time and size."""
        if path not in self.info:
            st = os.stat(path)
            stamp = [st.st_mtime_ns, st.st_size]
            hit = self.cache.get(path)
            if hit and hit[0] == stamp:
                d, mac, m, u, lone, inc = hit[1]
                self.info[path] = (frozenset(d), frozenset(mac), frozenset(m), frozenset(u), lone,
                                   tuple(inc))
            else:
                self.info[path] = analyse(path)
                self.cache[path] = [stamp, [sorted(x) if isinstance(x, frozenset) else x
                                            for x in self.info[path]]]
        return self.info[path]

    def save(self):
        if self.cache_file:
            tmp = self.cache_file + ".tmp"
            with open(tmp, "w", encoding="utf-8") as f:
                json.dump({p: self.cache[p] for p in self.info}, f)
            os.replace(tmp, self.cache_file)

    def is_library(self, path):
        return any(path.startswith(d + os.sep) for d in self.library_dirs)

    def direct(self, path):
        if path not in self.includes:
            found = []
            for name in self.analysis(path)[5]:
                for d in [os.path.dirname(path)] + self.include_dirs:
                    cand = os.path.normpath(os.path.join(d, name))
                    if os.path.isfile(cand):
                        found.append(cand)
                        break
            self.includes[path] = found
        return self.includes[path]

    def closure(self, path):
        seen = set()
        todo = [path]
        while todo:
            for h in self.direct(todo.pop()):
                if h not in seen:
                    seen.add(h)
                    todo.append(h)
        return seen


class Unit:
    """A test source with the project headers it includes: the names they
    declare, the test side's (the source, the tests' headers) apart from
    the libraries', the macros they define, and every identifier they
    mention."""

    def __init__(self, proj, path):
        self.proj = proj
        self.path = path
        self.headers = frozenset(proj.closure(path))
        self.sources = [path] + sorted(self.headers)
        _, _, _, self.usings, self.lone, _ = proj.analysis(path)
        self.own, self.lib, self.macros = self.names(self.sources)
        self.mentioned = set()
        for src in self.sources:
            self.mentioned |= proj.analysis(src)[2]

    def names(self, sources):
        own, lib, macros = set(), set(), set()
        for src in sources:
            declared, defined = self.proj.analysis(src)[:2]
            (lib if self.proj.is_library(src) else own).update(declared)
            macros.update(defined)
        # A "declaration" named after a macro is the macro's use.
        own -= macros
        return own, lib, macros


def clash(a, b):
    """Whether putting a and b in one translation unit could change what
    either of them means.  Only what one of them declares outside the
    headers they share is new to the other one:
      - a macro hits any mention of its name;
      - a test-side declaration meets the other one's declarations of the
        name (redefinition, ambiguity, or an overload that silently wins
        over the one meant), the library's included;
      - a library declaration meets the other one's test-side declarations.
    A mere mention of a name the other one declares is no clash: it is a
    local name (which hides the other's), a member, or meant to be one of
    the declarations already compared."""
    if a.lone or b.lone or a.usings != b.usings:
        return True
    shared = a.headers & b.headers
    for x, y in ((a, b), (b, a)):
        own, lib, macros = x.names([s for s in x.sources if s not in shared])
        own -= x.macros
        if macros & y.mentioned or own & (y.own | y.lib) or lib & y.own:
            return True
    return False


def main():
    limit = int(sys.argv[1])
    args = sys.argv[2:]
    include_dirs = []
    library_dirs = []
    cache_file = None
    root = None
    while args and args[0][:2] in ("-I", "-L", "-C", "-R"):
        opt = args.pop(0)
        if opt[1] == "C":
            cache_file = opt[2:]
        elif opt[1] == "R":
            root = os.path.normpath(opt[2:])
        else:
            (include_dirs if opt[1] == "I" else library_dirs).append(os.path.normpath(opt[2:]))
    proj = Project(include_dirs, library_dirs, cache_file)
    programs = {}
    for f in args:
        f = os.path.normpath(f)
        folder = os.path.dirname(f)
        if root and folder.startswith(root + os.sep):
            # The program's folder: the first one below the root.
            folder = os.path.join(root, os.path.relpath(folder, root).split(os.sep)[0])
        programs.setdefault(folder, []).append(f)
    for folder in sorted(programs):
        units = [Unit(proj, f) for f in sorted(programs[folder])]
        # First fit in name order, at most `limit` files a batch.
        batches = []
        for u in units:
            if u.lone:
                batches.append([u])
                continue
            for b in batches:
                if len(b) < limit and not any(clash(u, g) for g in b):
                    b.append(u)
                    break
            else:
                batches.append([u])
        prog = os.path.basename(folder)
        n = 0
        for b in batches:
            if len(b) > 1:
                n += 1
            for u in b:
                print(f"{prog}_{n}" if len(b) > 1 else "-", u.path)
    proj.save()


if __name__ == "__main__":
    main()
