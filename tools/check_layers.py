#!/usr/bin/env python3
"""Checks the #include graph of src/ against the layer order and the CMake declarations.

The layer order is written once, in the ```layers block of docs/ARCHITECTURE.md: one layer per
line, lowest first, "name: module module ...". A module is a folder under src/ (a command group is
"commands/<group>", and "commands/*" stands for every group). Rules:

  * a module includes only modules on lower lines (no upward edge; no edge inside a line, so
    neither sideways edges between command groups nor cycles can appear);
  * a module includes only modules its CMake libraries declare (vantle_module DEPS or
    PUBLIC_DEPS), so a missing declaration fails here even though every header is reachable;
  * a header that other modules include is public: what it includes must be a PUBLIC_DEPS entry.

Usage: check_layers.py [--suggest] [project root]   (default root: the folder above this script)
Prints one line per breach and exits 1 if there is any. With --suggest, prints instead for every
library which of its declared dependencies its public headers need (PUBLIC_DEPS) and which only
its sources use (DEPS).
"""

import re
import sys
from pathlib import Path

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
MODULE_CALL = re.compile(r"vantle_module\((.*?)\)", re.S)
KEYWORDS = {"SOURCES", "DEPS", "PUBLIC_DEPS"}


def read_layers(architecture):
    text = architecture.read_text()
    block = re.search(r"^```layers\n(.*?)^```", text, re.S | re.M)
    if not block:
        sys.exit(f"{architecture}: no ```layers block")
    layers = []
    for line in block.group(1).splitlines():
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        name, _, modules = line.partition(":")
        layers.append((name.strip(), modules.split()))
    return layers


def module_of(path, src):
    """The module a file under src/ belongs to, or None for files at the top (main.cpp)."""
    parts = path.relative_to(src).parts
    if len(parts) == 1:
        return Path(parts[0]).stem  # main.cpp -> "main"
    if parts[0] == "commands" and len(parts) > 2:
        return f"commands/{parts[1]}"
    return parts[0]


def included_module(include):
    parts = include.split("/")
    if len(parts) < 2:
        return None  # a file beside the includer: the same module
    if parts[0] == "commands" and len(parts) > 2:
        return f"commands/{parts[1]}"
    return parts[0]


def layer_index(layers, src):
    index = {}
    for position, (_, modules) in enumerate(layers):
        for module in modules:
            if module == "commands/*":
                groups = sorted(p.name for p in (src / "commands").iterdir() if p.is_dir())
                for group in groups:
                    index[f"commands/{group}"] = position
            else:
                index[module] = position
    return index


def declared_dependencies(src):
    """Per module: (public dependencies, all dependencies), as module names."""
    library_module = {}
    calls = []
    for cmake in sorted(src.rglob("CMakeLists.txt")):
        module = module_of(cmake, src)
        text = re.sub(r"#.*", "", cmake.read_text())
        for call in MODULE_CALL.finditer(text):
            words = call.group(1).split()
            if not words:
                continue
            library_module[f"vantle_{words[0]}"] = module
            calls.append((module, words[1:]))
    public, every = {}, {}
    for module, words in calls:
        section = None
        for word in words:
            if word in KEYWORDS:
                section = word
            elif section in ("DEPS", "PUBLIC_DEPS") and word in library_module:
                target = library_module[word]
                every.setdefault(module, set()).add(target)
                if section == "PUBLIC_DEPS":
                    public.setdefault(module, set()).add(target)
    return public, every


def check(root):
    src = root / "src"
    layers = read_layers(root / "docs" / "ARCHITECTURE.md")
    position = layer_index(layers, src)
    public, every = declared_dependencies(src)
    breaches = []
    edges = []  # (file, line number, from module, to module, included path)
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".hpp", ".cpp", ".in") or not path.is_file():
            continue
        source = module_of(path, src)
        text = path.read_text()
        for match in INCLUDE.finditer(text):
            target = included_module(match.group(1))
            if target is None or target == source or not (src / target).is_dir():
                continue
            line = text.count("\n", 0, match.start()) + 1
            edges.append((path.relative_to(root), line, source, target, match.group(1)))

    public_headers = {include for (_, _, source, target, include) in edges}
    for file, line, source, target, include in edges:
        where = f"{file}:{line}: {source} -> {target}"
        if source not in position:
            breaches.append(f"{where}: module '{source}' is in no layer")
            continue
        if target not in position:
            breaches.append(f"{where}: module '{target}' is in no layer")
            continue
        if position[target] > position[source]:
            breaches.append(f"{where}: goes up from layer '{layers[position[source]][0]}' "
                            f"to '{layers[position[target]][0]}'")
            continue
        if position[target] == position[source]:
            breaches.append(f"{where}: sideways inside layer '{layers[position[source]][0]}'")
            continue
        if source == "main":
            continue  # the program links the whole core library
        if target not in every.get(source, set()):
            breaches.append(f"{where}: not declared in src/{source}/CMakeLists.txt")
            continue
        own_path = str(file.relative_to("src"))
        if own_path in public_headers and target not in public.get(source, set()):
            breaches.append(f"{where}: the public header needs it: declare it in PUBLIC_DEPS")
    return breaches


# Include prefixes of the outside libraries, to tell which a public header needs.
EXTERNAL_INCLUDES = {
    "fmt::fmt": "fmt/", "nlohmann_json::nlohmann_json": "nlohmann/", "PkgConfig::RE2": "re2/",
    "OpenSSL::Crypto": "openssl/", "yaml-cpp": "yaml-cpp/", "pugixml": "pugixml",
    "PkgConfig::PUGIXML": "pugixml", "${VANTLE_EXPAT}": "expat", "${VANTLE_YAML}": "yaml-cpp/",
    "${VANTLE_RE2}": "re2/", "${VANTLE_CRYPTO}": "openssl/",
}


def suggest(root):
    src = root / "src"
    texts = {path: path.read_text() for path in src.rglob("*.hpp")}
    included_elsewhere = set()
    for path in src.rglob("*"):
        if path.suffix in (".hpp", ".cpp") and path.is_file():
            for match in INCLUDE.finditer(path.read_text()):
                target = included_module(match.group(1))
                if target and target != module_of(path, src):
                    included_elsewhere.add(src / match.group(1))
    for cmake in sorted(src.rglob("CMakeLists.txt")):
        module = module_of(cmake, src)
        text = re.sub(r"#.*", "", cmake.read_text())
        headers = [texts[p] for p in included_elsewhere if p in texts and module_of(p, src) == module]
        needed = set()
        for header in headers:
            for match in INCLUDE.finditer(header):
                needed.add(included_module(match.group(1)))
            needed.update(re.findall(r"#\s*include\s+<([^>]+)>", header))
        for call in MODULE_CALL.finditer(text):
            words = call.group(1).split()
            deps = [w for w in words[1:] if w not in KEYWORDS and not w.endswith((".cpp", ".hpp"))]
            deps = [w for w in deps if w.startswith(("vantle_", "$", "fmt", "nlohmann", "PkgConfig",
                                                     "OpenSSL", "Threads", "yaml", "pugi", "CURL"))]
            public, private = [], []
            for dep in deps:
                prefix = EXTERNAL_INCLUDES.get(dep)
                is_public = (dep.startswith("vantle_") and dep[len("vantle_"):] in needed) or (
                    prefix is not None and any(n.startswith(prefix) for n in needed if n))
                if dep.startswith("vantle_") and not is_public:
                    # a module name differs from its library's folder name (vantle_http_url)
                    is_public = any(dep == f"vantle_{n}" for n in needed if n)
                (public if is_public else private).append(dep)
            print(f"{cmake.relative_to(root)}: {words[0]}: PUBLIC_DEPS {' '.join(public)} | DEPS {' '.join(private)}")


def main():
    args = sys.argv[1:]
    suggesting = "--suggest" in args
    args = [a for a in args if a != "--suggest"]
    root = Path(args[0]) if args else Path(__file__).resolve().parent.parent
    if suggesting:
        suggest(root)
        return 0
    breaches = check(root)
    for breach in breaches:
        print(breach)
    if breaches:
        print(f"check_layers: {len(breaches)} include edge(s) break the layering", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
