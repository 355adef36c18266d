#!/usr/bin/env python3
"""Fails when a file of a layer includes a header of a layer it may not use.

check_layers.py --source DIR --build DIR --table FILE --generator NAME [--make-program PROGRAM]
                [--forbid LAYER:USED]

What is looked at is what the compiler resolved: every object's dependency file in the build tree
(with Ninja, its deps log) names the source and every header the compilation read.  Each file of
a layer among them (the source, and every header of the tree) has its own #include lines matched
to the headers of that list, so that a header's includes count against the header's own layer,
whichever source read it.  The table (made by cmake/VornLayers.cmake) maps folders to layers and
says which layers each may use.  --forbid takes USED from what LAYER may use, so that a test can
see the check fail on what the build really includes.
"""

import argparse
import os
import re
import subprocess
import sys

TEST_FOLDERS = {"tests", "bench", "testsupport"}
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]', re.MULTILINE)


def read_table(path):
    folders, may_use = {}, {}
    with open(path) as table:
        for line in table:
            line = line.strip()
            if line.startswith("folder "):
                folder, layer = line[len("folder "):].split("=", 1)
                folders[folder] = layer
            elif line.startswith("layer "):
                layer, uses = line[len("layer "):].split(":", 1)
                may_use[layer] = uses.split()
    return folders, may_use


def depfile_words(text):
    """The words of a make-style dependency file: escaped blanks kept, line joins dropped."""
    text = text.replace("\\\n", " ")
    words, word, i = [], "", 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text) and text[i + 1] in " #\\":
            word += text[i + 1]
            i += 2
            continue
        if c == "$" and text[i + 1:i + 2] == "$":
            word += "$"
            i += 2
            continue
        if c.isspace():
            if word:
                words.append(word)
            word = ""
        else:
            word += c
        i += 1
    if word:
        words.append(word)
    return words


def compilations_from_depfiles(build):
    """(source, [headers]) of every object of a Makefile build: its <object>.d beside it."""
    for top, dirs, files in os.walk(build):
        dirs[:] = [d for d in dirs if d not in ("node_modules", "pgdata", "Testing")]
        if "CMakeFiles" not in top.split(os.sep):
            continue
        for name in files:
            if not name.endswith(".o.d"):
                continue
            with open(os.path.join(top, name), errors="replace") as f:
                words = depfile_words(f.read())
            # "<object>:" then the source, then the headers
            if len(words) >= 2 and words[0].endswith(":"):
                yield words[1], words[2:]


def compilations_from_ninja(build, ninja):
    """(source, [headers]) of every object that Ninja's deps log holds."""
    out = subprocess.run([ninja, "-C", build, "-t", "deps"], check=True, capture_output=True, text=True).stdout
    current = None
    for line in out.splitlines():
        if not line.strip():
            continue
        if not line.startswith(" "):
            if current and current[0]:
                yield current[0], current[1]
            current = [None, []] if "(VALID)" in line else None
        elif current is not None:
            if current[0] is None:
                current[0] = line.strip()
            else:
                current[1].append(line.strip())
    if current and current[0]:
        yield current[0], current[1]


class Layers:
    def __init__(self, source, build, folders, may_use):
        self.source = os.path.realpath(source)
        self.build = os.path.realpath(build)
        self.folders = sorted(folders.items(), key=lambda item: -len(item[0]))
        self.may_use = may_use
        self.cache = {}

    def place(self, path):
        """(tree-relative name, layer) of a file; layer None above every layer; None outside the trees."""
        if path not in self.cache:
            self.cache[path] = self._place(path)
        return self.cache[path]

    def _place(self, path):
        for root, kind in ((self.build, "build"), (self.source, "source")):
            if path == root or path.startswith(root + os.sep):
                rel = os.path.relpath(path, root)
                break
        else:
            return None
        parts = rel.split(os.sep)
        name = rel if kind == "source" else os.path.join(os.path.basename(self.build), rel)
        if TEST_FOLDERS & set(parts[:-1]):
            return name, None
        for folder, layer in self.folders:
            if rel == folder or rel.startswith(folder + "/"):
                return name, layer
        return name, None

    def allowed(self, user, used):
        return used == user or any(used == u or used.startswith(u + "/") for u in self.may_use[user])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--table", required=True)
    parser.add_argument("--generator", required=True)
    parser.add_argument("--make-program", default="ninja")
    parser.add_argument("--forbid", action="append", default=[])
    args = parser.parse_args()

    folders, may_use = read_table(args.table)
    for pair in args.forbid:
        user, used = pair.split(":", 1)
        may_use[user] = [u for u in may_use[user] if u != used]
    layers = Layers(args.source, args.build, folders, may_use)
    if "Ninja" in args.generator:
        compilations = compilations_from_ninja(args.build, args.make_program)
    else:
        compilations = compilations_from_depfiles(args.build)

    texts = {}
    seen_layers = set()
    violations = {}
    objects = 0
    for source, headers in compilations:
        paths = []
        for p in [source] + headers:
            p = os.path.realpath(p if os.path.isabs(p) else os.path.join(args.build, p))
            if os.path.exists(p):
                paths.append(p)
        if not paths or not paths[0].endswith(os.path.basename(source)):
            continue  # a dependency file whose source is gone
        objects += 1
        read = set(paths)
        by_name = {}
        for p in paths:
            by_name.setdefault(os.path.basename(p), []).append(p)
        for includer in paths:
            place = layers.place(includer)
            if not place or place[1] is None:
                continue
            user = place[1]
            seen_layers.add(user)
            if includer not in texts:
                with open(includer, errors="replace") as f:
                    texts[includer] = INCLUDE.findall(f.read())
            for name in texts[includer]:
                beside = os.path.realpath(os.path.join(os.path.dirname(includer), name))
                if beside in read:
                    found = [beside]
                else:
                    found = [p for p in by_name.get(os.path.basename(name), [])
                             if p.endswith(os.sep + os.path.normpath(name))]
                for header in found:
                    used_place = layers.place(header)
                    if not used_place:
                        continue  # the system's
                    if used_place[1] is None or not layers.allowed(user, used_place[1]):
                        violations[(place[0], used_place[0])] = (user, used_place[1])

    if objects == 0:
        print(f"no dependency files of compiled objects in {args.build}: build it first", file=sys.stderr)
        return 1
    unseen = sorted(set(may_use) - seen_layers)
    status = 0
    if unseen:
        print("layers of which the build compiled nothing (not built yet, or a folder moved without its "
              "vorn_layer line): " + ", ".join(unseen), file=sys.stderr)
        status = 1
    for (user_file, used_file), (user, used) in sorted(violations.items()):
        print(f"{user_file} ({user}) includes {used_file} "
              f"({used or 'a test, tool or folder outside the layers'})", file=sys.stderr)
    if violations:
        print("\nwhat each layer may use (vorn_layer in its CMakeLists.txt):", file=sys.stderr)
        for layer, uses in may_use.items():
            print(f"  {layer}: {' '.join(uses) or '-'}", file=sys.stderr)
        status = 1
    if status == 0:
        print(f"{objects} objects read: every layer includes only the headers of the layers it may use")
    return status


if __name__ == "__main__":
    sys.exit(main())
