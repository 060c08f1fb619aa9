#!/usr/bin/env python3
"""Build-time checks of the source tree; any finding fails the build.

1. Layers (docs/architecture.md): core -> navigation -> kit -> features/<area> -> app. A C++ file may
   include, and a QML file import, only its own layer and those below it; a feature area never
   another area. The core includes no Qt Quick or QML header.
2. The co_await rule: GCC 12 destroys a closure or a braced temporary that stands inside a co_await
   or co_yield expression twice. Such an operand must not hold a lambda or a braced initialiser:
   name the closure or the value in a local variable first.
3. QML must not read a value into a variable it never uses ({ var unused = x.revision; return ... }),
   in a binding or in a function a binding calls: the release build compiles QML to C++, which drops
   the unused read and the binding's dependency with it, so the binding never updates. Read the
   value in the expression.
4. A pattern of QRegularExpression must not end its match with "$": without the multi-line option
   "$" matches at the end and also before a final line feed, so "^[0-9]+$" accepts "42\n". A
   pattern that must match the whole text is anchored exactly: QRegularExpression::anchoredPattern
   or "\\z" (in a C++ literal) for its end.

Usage: check_sources.py <source root>
"""

import os
import re
import sys

ORDER = ["core", "navigation", "kit", "features", "app"]
QML_MODULE = re.compile(r"^\s*import\s+CorvaneRidira(?:\.([A-Za-z]+))?\b", re.M)
INCLUDE = re.compile(r'^\s*#\s*include\s+([<"])([^>"]+)[>"]', re.M)
QUICK_HEADER = re.compile(r"^(QtQuick/|QtQml/|QQuick|QQml|QJSValue|QJSEngine|QCoroQml|QtQuickControls2/)")
AWAIT = re.compile(r"\b(co_await|co_yield)\b")
DROPPED_READ = re.compile(r"\bvar\s+unused\b")
# A QRegularExpression made from arguments (a constructor call, a temporary or a braced form), or
# given a new pattern.
REGEX_MAKE = re.compile(r"(?:\bQRegularExpression\s*(?:[A-Za-z_]\w*\s*)?|\.setPattern\s*)[({]")
LITERAL = re.compile(r'(?:\b(?:u8|u|U|L))?(R?)"')


def layer_of(rel):
    """(layer, area) of a path below the root, or None outside the layered tree."""
    parts = rel.split("/")
    if len(parts) < 3 or parts[0] != "src":
        return None
    if parts[1] == "features":
        return ("features", parts[2]) if len(parts) > 3 else None
    return (parts[1], None) if parts[1] in ORDER else None


def allowed(source, target):
    """May a file of layer source use layer target?"""
    s, t = ORDER.index(source[0]), ORDER.index(target[0])
    if t < s:
        return True
    if t > s:
        return False
    # Same level: a feature area only itself.
    return source[0] != "features" or source[1] == target[1]


def describe(layer):
    return "features/" + layer[1] if layer[0] == "features" else layer[0]


def strip_code(text):
    """Comments and string literals blanked out, line breaks kept."""
    out, i, n = [], 0, len(text)
    while i < n:
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif text[i] in "\"'":
            quote, j = text[i], i + 1
            raw = quote == '"' and i > 0 and text[i - 1] == "R" and (i < 2 or not text[i - 2].isalnum())
            if raw:
                m = re.match(r'"([^(]*)\(', text[i:])
                end = ")" + m.group(1) + '"'
                j = text.find(end, i) + len(end)
            else:
                while j < n and text[j] != quote and text[j] != "\n":
                    j += 2 if text[j] == "\\" else 1
                j += 1
            out.append(quote + re.sub(r"[^\n]", " ", text[i + 1 : j - 1]) + quote)
            i = j
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


def await_operand(code, start):
    """The operand of a co_await/co_yield: up to the end of its full expression."""
    depth, j = 0, start
    while j < len(code):
        c = code[j]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            if depth == 0:
                break
            depth -= 1
        elif c == ";" and depth == 0:
            break
        j += 1
    return code[start:j]


def closing(code, start):
    """The index of the bracket that closes the one at start."""
    depth = 0
    for j in range(start, len(code)):
        if code[j] in "([{":
            depth += 1
        elif code[j] in ")]}":
            depth -= 1
            if depth == 0:
                return j
    return len(code)


def first_argument(code, start, end):
    """The end of the first argument of a call whose arguments lie in code[start:end]."""
    depth = 0
    for j in range(start, end):
        c = code[j]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        elif c == "," and depth == 0:
            return j
    return end


def literal_texts(text, start, end):
    """The contents of the string literals in text[start:end], escapes of plain literals resolved."""
    out, i = [], start
    while i < end:
        m = LITERAL.search(text, i, end)
        if not m:
            break
        if m.group(1):  # raw: R"delim( ... )delim"
            open_paren = text.find("(", m.end())
            delim = text[m.end() : open_paren]
            close = text.find(")" + delim + '"', open_paren)
            out.append(text[open_paren + 1 : close])
            i = close + len(delim) + 2
            continue
        j, chars = m.end(), []
        while j < end and text[j] != '"':
            if text[j] == "\\" and j + 1 < end:
                nxt = text[j + 1]
                chars.append({"n": "\n", "t": "\t", "r": "\r"}.get(nxt, nxt))
                j += 2
            else:
                chars.append(text[j])
                j += 1
        out.append("".join(chars))
        i = j + 1
    return "".join(out)


def dollar_anchor(pattern):
    """Whether the regular expression uses "$" as an anchor (outside a class, not escaped)."""
    i, n, in_class = 0, len(pattern), False
    while i < n:
        c = pattern[i]
        if c == "\\":
            i += 2
            continue
        if in_class:
            if c == "]":
                in_class = False
        elif c == "[":
            in_class = True
            # A "]" right after "[" or "[^" is a member, not the end.
            if pattern.startswith("^]", i + 1):
                i += 2
            elif pattern.startswith("]", i + 1):
                i += 1
        elif c == "$":
            return True
        i += 1
    return False


def check_patterns(rel, text, code, findings):
    for m in REGEX_MAKE.finditer(code):
        open_at = m.end() - 1
        close_at = closing(code, open_at)
        arguments = code[open_at + 1 : close_at]
        if "anchoredPattern" in arguments or "MultilineOption" in arguments:
            continue
        pattern = literal_texts(text, open_at + 1, first_argument(code, open_at + 1, close_at))
        if dollar_anchor(pattern):
            line = code.count("\n", 0, m.start()) + 1
            findings.append(
                f'{rel}:{line}: the pattern ends its match with "$", which also accepts a final line feed: '
                "anchor it exactly (QRegularExpression::anchoredPattern, or \\z)"
            )


def check_cpp(rel, text, layer, findings):
    if layer:
        for m in INCLUDE.finditer(text):
            line = text.count("\n", 0, m.start()) + 1
            kind, name = m.group(1), m.group(2)
            if kind == '"':
                target = layer_of("src/" + name)
                if target and not allowed(layer, target):
                    findings.append(f"{rel}:{line}: {describe(layer)} may not include {name} ({describe(target)})")
            elif layer[0] == "core" and QUICK_HEADER.match(name):
                findings.append(f"{rel}:{line}: the core uses no Qt Quick or QML: <{name}>")
    code = strip_code(text)
    check_patterns(rel, text, code, findings)
    for m in AWAIT.finditer(code):
        if code[max(0, m.start() - 9) : m.start()].rstrip().endswith("operator"):
            continue
        if "{" in await_operand(code, m.end()):
            line = code.count("\n", 0, m.start()) + 1
            findings.append(
                f"{rel}:{line}: a closure or braced temporary inside {m.group(1)} (GCC 12 destroys it twice): "
                "name it in a local variable first"
            )


def check_qml(rel, text, layer, findings):
    for m in DROPPED_READ.finditer(text):
        line = text.count("\n", 0, m.start()) + 1
        findings.append(f"{rel}:{line}: a value read only into an unused variable is no dependency once "
                        "compiled; read it in the expression")
    if not layer:
        return
    for m in QML_MODULE.finditer(text):
        line = text.count("\n", 0, m.start()) + 1
        module = m.group(1)
        if module is None:
            target = ("app", None)
        elif module in ("Navigation", "Kit"):
            target = (module.lower(), None)
        else:
            target = ("features", module.lower())
        if not allowed(layer, target):
            name = "CorvaneRidira" + ("." + module if module else "")
            findings.append(f"{rel}:{line}: {describe(layer)} may not import {name} ({describe(target)})")


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else ".")
    findings = []
    for top in ("src", "host", "tests", "tools", "bench"):
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
            dirnames[:] = [d for d in dirnames if not d.startswith(".")]
            for name in sorted(filenames):
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, root).replace(os.sep, "/")
                if name.endswith((".cpp", ".h", ".qml")):
                    with open(path, encoding="utf-8") as f:
                        text = f.read()
                    layer = layer_of(rel)
                    if name.endswith(".qml"):
                        check_qml(rel, text, layer, findings)
                    else:
                        check_cpp(rel, text, layer, findings)
    for f in findings:
        print(f, file=sys.stderr)
    if findings:
        print(f"{len(findings)} finding(s); see docs/architecture.md", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
