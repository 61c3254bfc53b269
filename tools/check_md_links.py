#!/usr/bin/env python3
"""Checks the relative links of the project's documents.

Starts from README.md and every markdown document under docs/, and follows
each relative link to another markdown document of the tree.  A link fails
when its file (or folder) is missing, when it leaves the source tree, or when
its #anchor names no heading of the document it points to (headings give
their anchors as the usual renderers do: lower case, punctuation dropped,
blanks made hyphens, a repeated heading numbered -1, -2, ...).  Links with a
scheme (https:, mailto:, ...) are not followed.  Code blocks and code spans
are not read for links.

Usage: tools/check_md_links.py [SOURCE_DIR]   (default: this file's ../)
Prints each dead link as FILE:LINE: TARGET (reason) and exits 1 if any.
"""
import os
import re
import sys
from urllib.parse import unquote

LINK = re.compile(r'!?\[(?:[^\]\\]|\\.)*?\]\(\s*<?([^()\s>]*(?:\([^()\s]*\)[^()\s>]*)*)>?(?:\s+"[^"]*")?\s*\)')
REF_DEF = re.compile(r'^ {0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s+.*)?$')
HEADING = re.compile(r'^ {0,3}(#{1,6})\s+(.*?)\s*#*\s*$')
FENCE = re.compile(r'^ {0,3}(`{3,}|~{3,})')
SCHEME = re.compile(r'^[A-Za-z][A-Za-z0-9+.-]*:')


def prose(text):
    """The text with fenced and indented code blocks made blank lines and
    code spans (which may run over a line break, not over a blank line)
    blanked out, so that offsets and line numbers stay those of the file."""
    out = []
    fence = None
    prev_blank = True
    in_indented = False
    for line in text.split('\n'):
        m = FENCE.match(line)
        if fence:
            if m and m.group(1)[0] == fence[0] and len(m.group(1)) >= len(fence):
                fence = None
            out.append('')
            continue
        if m:
            fence = m.group(1)
            out.append('')
            continue
        blank = not line.strip()
        if line.startswith('    ') and (prev_blank or in_indented) and not blank:
            in_indented = True
            prev_blank = False
            out.append('')
            continue
        if not blank:
            in_indented = False
        prev_blank = blank
        out.append(line)
    return re.sub(r'(`+)(?:(?!\1)(?!\n[ \t]*\n)[\s\S])+?\1',
                  lambda s: re.sub(r'[^\n]', ' ', s.group(0)), '\n'.join(out))


def slug(heading):
    text = re.sub(r'`([^`]*)`', r'\1', heading)
    text = re.sub(r'!?\[([^\]]*)\]\([^)]*\)', r'\1', text)
    text = text.strip().lower()
    text = re.sub(r'[^\w\- ]', '', text)
    return text.replace(' ', '-')


def anchors(text):
    found, seen = set(), {}
    for line in prose(text).split('\n'):
        m = HEADING.match(line)
        if not m:
            continue
        base = slug(m.group(2))
        n = seen.get(base, 0)
        seen[base] = n + 1
        found.add(base if n == 0 else '%s-%d' % (base, n))
    return found


def links(text):
    """(line number, target) of the inline links and link definitions."""
    body = prose(text)
    for m in LINK.finditer(body):
        yield body.count('\n', 0, m.start(1)) + 1, m.group(1)
    for no, line in enumerate(body.split('\n'), 1):
        m = REF_DEF.match(line)
        if m:
            yield no, m.group(1)


def main():
    root = os.path.realpath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..'))
    if not os.path.isfile(os.path.join(root, 'README.md')):
        print('%s: no README.md here; give the source tree as the argument' % root)
        return 2
    todo = [os.path.join(root, 'README.md')]
    for folder, _, files in os.walk(os.path.join(root, 'docs')):
        todo += [os.path.join(folder, f) for f in sorted(files) if f.endswith('.md')]
    done, texts, dead, count = set(), {}, [], 0

    def text_of(path):
        if path not in texts:
            with open(path, encoding='utf-8') as f:
                texts[path] = f.read()
        return texts[path]

    while todo:
        doc = os.path.realpath(todo.pop())
        if doc in done:
            continue
        done.add(doc)
        rel_doc = os.path.relpath(doc, root)
        for no, target in links(text_of(doc)):
            count += 1
            if not target or SCHEME.match(target):
                continue
            path, _, anchor = target.partition('#')
            path = unquote(path)
            dest = os.path.realpath(os.path.join(os.path.dirname(doc), path)) if path else doc
            where = '%s:%d: %s' % (rel_doc, no, target)
            if os.path.commonpath([dest, root]) != root:
                dead.append(where + ' (outside the source tree)')
                continue
            if not os.path.exists(dest):
                dead.append(where + ' (no such file)')
                continue
            if dest.endswith('.md') and os.path.isfile(dest):
                todo.append(dest)
                if anchor and anchor not in anchors(text_of(dest)):
                    dead.append(where + ' (no such heading)')
    for d in dead:
        print(d)
    print('%d documents, %d links, %d dead' % (len(done), count, len(dead)))
    return 1 if dead else 0


if __name__ == '__main__':
    sys.exit(main())
