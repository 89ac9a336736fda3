#!/usr/bin/env python3
"""scripts/package builds its targets in a build folder that holds nothing yet, then cpack installs
every component: each installed file that the build makes must come out of those targets, or the
packager meets "file INSTALL cannot find" on a fresh tree. A built tree hides that, so this reads
the rules instead: the installed files from the generated cmake_install.cmake scripts, the files
the targets make from build.ninja, and the targets from the script itself.

  package_targets_test.py <build folder> <source folder>
"""
import os
import re
import sys


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def script_targets(source):
    text = open(os.path.join(source, "scripts", "package")).read()
    found = re.findall(r'^\s*cmake --build "\$build" --target ((?:[\w.-]+ )+)--parallel', text, re.M)
    if len(found) != 1:
        fail("scripts/package has no one 'cmake --build \"$build\" --target ... --parallel' line")
    return found[0].split()


def ninja_tokens(text):
    """The words of one build statement, with $-escapes undone; ':' and '|' stay words."""
    words, word, i = [], "", 0
    while i < len(text):
        c = text[i]
        if c == "$" and i + 1 < len(text):
            word += text[i + 1]
            i += 2
            continue
        if c == " " or (c == ":" and ":" not in words):
            # The first unescaped colon ends the outputs (a path holds one only escaped).
            if word:
                words.append(word)
            if c == ":":
                words.append(":")
            word = ""
        else:
            word += c
        i += 1
    if word:
        words.append(word)
    return words


def ninja_edges(build, name, edges):
    """Each build statement of the file and those it includes: (outputs, inputs) by output."""
    lines = open(os.path.join(build, name)).read().split("\n")
    joined, pending = [], ""
    for line in lines:
        if pending:
            line = pending + line.lstrip(" ")
        if line.endswith("$") and not line.endswith("$$"):
            pending = line[:-1]
            continue
        pending = ""
        joined.append(line)
    for line in joined:
        if line.startswith(("include ", "subninja ")):
            ninja_edges(build, line.split(None, 1)[1].strip(), edges)
        elif line.startswith("build "):
            words = ninja_tokens(line[len("build "):])
            if ":" not in words:
                continue
            colon = words.index(":")
            outputs = [w for w in words[:colon] if w != "|"]
            inputs = [w for w in words[colon + 2:] if w not in ("|", "||", "|@")]
            for o in outputs:
                edges[o] = (outputs, inputs)


def closure(targets, edges):
    seen, todo = set(), list(targets)
    while todo:
        node = todo.pop()
        if node in seen:
            continue
        seen.add(node)
        if node in edges:
            outputs, inputs = edges[node]
            todo.extend(outputs)
            todo.extend(inputs)
    return seen


def cmake_words(text):
    return re.findall(r'"((?:[^"\\]|\\.)*)"|([^\s()"]+)', text)


def installed_files(build):
    """The files the install scripts copy, from every file(INSTALL ...) of every directory."""
    files = []
    for folder, _, names in os.walk(build):
        if "cmake_install.cmake" not in names:
            continue
        text = open(os.path.join(folder, "cmake_install.cmake")).read()
        for start in re.finditer(r"file\(INSTALL\b", text):
            depth, i, quoted = 1, start.end(), False
            while depth and i < len(text):
                c = text[i]
                if c == '"' and text[i - 1] != "\\":
                    quoted = not quoted
                elif not quoted and c in "()":
                    depth += 1 if c == "(" else -1
                i += 1
            taking = False
            for quoted_word, bare_word in cmake_words(text[start.end():i - 1]):
                if bare_word:
                    taking = bare_word == "FILES"
                elif taking:
                    files.append(quoted_word)
    return files


def main():
    if len(sys.argv) != 3:
        fail("usage: package_targets_test.py <build folder> <source folder>")
    build, source = (os.path.realpath(a) for a in sys.argv[1:])
    targets = script_targets(source)
    edges = {}
    ninja_edges(build, "build.ninja", edges)
    for t in targets:
        if t not in edges:
            fail("scripts/package builds '%s', which the build does not know" % t)
    built = closure(targets, edges)
    installed = installed_files(build)
    if not installed:
        fail("no installed file found in the install scripts of " + build)
    missing = []
    from_build = 0
    for path in installed:
        real = os.path.realpath(path) if os.path.isabs(path) else path
        if os.path.commonpath([real, build]) != build:
            continue  # a file of the source tree
        from_build += 1
        relative = os.path.relpath(real, build)
        if relative in edges or real in edges:
            if relative not in built and real not in built:
                missing.append(relative)
        elif not os.path.exists(real):
            # Not made by the build: configuring made it, or nothing does.
            missing.append(relative + " (made by no target)")
    if missing:
        fail("scripts/package builds %s, which do not make these installed files:\n  %s"
             % (" ".join(targets), "\n  ".join(sorted(set(missing)))))
    print("%d installed files, %d of them made in the build folder: all come out of %s"
          % (len(installed), from_build, " ".join(targets)))


main()
