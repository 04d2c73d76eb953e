#!/usr/bin/env python3
"""Checks every #include of the project against the layer order, the libraries and their public faces.

The layer order is written once, in the ```layers block of docs/ARCHITECTURE.md: one layer per
line, lowest first, "name: module module ...". A module is a folder under src/ with at least one
library declared by vantle_module() in its CMakeLists.txt (a command group is "commands/<group>",
and "commands/*" stands for every group). Every file of a module belongs to one library: a source
to the library whose SOURCES name it, a header to the library of the source with its name, or that
lists it in HEADERS; anything else to the module's own library (vantle_<module>, "/" as "_").

A library's public face is the header named after its module (sessions/sessions.hpp,
commands/upload/upload.hpp) when it is the module's own library, plus the headers its HEADERS list.

Rules for the files under src/:
  * an include names a project header in double quotes, from src/ or beside the includer, without
    "..", and the header belongs to a module;
  * a module includes only modules on lower lines (no upward edge; no edge inside a line, so
    neither sideways edges between command groups nor cycles can appear);
  * a library includes only libraries it declares (DEPS or PUBLIC_DEPS), also between two
    libraries of one folder, so a missing declaration fails here even though every header is
    reachable;
  * from another module only a library's public face is included;
  * a header of a public face, or one that another library includes, includes other libraries
    only through PUBLIC_DEPS.
Rules for tests/, tools/, fuzz/ and bench/ (they sit above every layer):
  * the same include form (quotes, no "..", a header that exists);
  * from src/ only public faces, except that tests/<module> may include any header of its module;
  * a test folder includes from tests/ only its own files and tests/support; fuzz/ and bench/ only
    tests/support; the stand-in server (tools/standin-server) includes nothing of src/ or tests/.

Usage: check_layers.py [--suggest] [project root]   (default root: the folder above this script)
Prints one line per breach and exits 1 if there is any. With --suggest, prints instead for every
library which of its declared dependencies its public headers need (PUBLIC_DEPS) and which only
its sources use (DEPS).
"""

import os
import re
import sys
from dataclasses import dataclass, field
from pathlib import Path, PurePosixPath

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*([<"])([^">]+)[">]', re.M)
MODULE_CALL = re.compile(r"vantle_module\((.*?)\)", re.S)
SET_CALL = re.compile(r"set\((\w+)\s+([^)]*)\)", re.S)
KEYWORDS = {"SOURCES", "DEPS", "PUBLIC_DEPS", "HEADERS"}
CODE_SUFFIXES = (".hpp", ".cpp", ".h", ".cc", ".in")
OUTSIDE_ROOTS = ("tests", "tools", "fuzz", "bench")
STANDIN = "tools/standin-server"


@dataclass
class Library:
    name: str  # vantle_<name>
    module: str  # folder relative to its root: "http", "commands/upload", "manpage"
    cmake: Path
    sources: set = field(default_factory=set)  # file names in the module folder
    headers: set = field(default_factory=set)  # HEADERS: file names in the module folder
    deps: set = field(default_factory=set)  # every declared library
    public_deps: set = field(default_factory=set)


@dataclass
class Edge:
    file: Path  # the including file, relative to the project root
    line: int
    quoted: bool
    written: str  # the path as written
    target: Path  # the resolved header, relative to the project root (None: nothing found)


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


def own_library_name(module):
    return "vantle_" + module.replace("/", "_")


def expand(words, variables):
    out = []
    for word in words:
        match = re.fullmatch(r"\$\{(\w+)\}", word)
        out.extend(variables.get(match.group(1), [word]) if match else [word])
    return out


def read_libraries(base):
    """The vantle_module() libraries declared under `base` (src/ or tools/), by name."""
    libraries = {}
    for cmake in sorted(base.rglob("CMakeLists.txt")):
        module = cmake.parent.relative_to(base).as_posix()
        text = re.sub(r"#.*", "", cmake.read_text())
        variables = {m.group(1): m.group(2).split() for m in SET_CALL.finditer(text)}
        for call in MODULE_CALL.finditer(text):
            words = expand(call.group(1).split(), variables)
            if not words:
                continue
            library = Library(f"vantle_{words[0]}", module, cmake)
            section = None
            for word in words[1:]:
                if word in KEYWORDS:
                    section = word
                elif section == "SOURCES":
                    library.sources.add(PurePosixPath(word).name)
                elif section == "HEADERS":
                    library.headers.add(PurePosixPath(word).name)
                elif section in ("DEPS", "PUBLIC_DEPS") and word.startswith("vantle_"):
                    library.deps.add(word)
                    if section == "PUBLIC_DEPS":
                        library.public_deps.add(word)
            libraries[library.name] = library
    return libraries


class Project:
    def __init__(self, root):
        self.root = root
        self.src = root / "src"
        self.layers = read_layers(root / "docs" / "ARCHITECTURE.md")
        self.libraries = read_libraries(self.src)
        self.tool_libraries = read_libraries(root / "tools")
        self.modules = {lib.module for lib in self.libraries.values()}
        self.position = self.layer_index()

    def layer_index(self):
        index = {"main": len(self.layers) - 1} if self.layers else {}
        for position, (_, modules) in enumerate(self.layers):
            for module in modules:
                if module == "commands/*":
                    for group in sorted(m for m in self.modules if m.startswith("commands/")):
                        index[group] = position
                else:
                    index[module] = position
        return index

    def module_of(self, path):
        """The module of a file under src/: its folder, "main" for src/main.cpp, None elsewhere."""
        relative = path.relative_to(self.src)
        if len(relative.parts) == 1:
            return "main" if relative.stem == "main" else None
        folder = relative.parent.as_posix()
        return folder if folder in self.modules else None

    def library_of(self, path):
        """The library a file under src/ belongs to (None for main.cpp and files of no module)."""
        module = self.module_of(path)
        if module in (None, "main"):
            return None
        libraries = [lib for lib in self.libraries.values() if lib.module == module]
        stem = path.name.rsplit(".", 1)[0]
        for lib in libraries:
            if path.name in lib.sources or path.name in lib.headers:
                return lib
        for lib in libraries:
            if any(source.rsplit(".", 1)[0] == stem for source in lib.sources):
                return lib
        return self.libraries.get(own_library_name(module))

    def public_face(self, library):
        face = set(library.headers)
        if library.name == own_library_name(library.module):
            face.add(PurePosixPath(library.module).name + ".hpp")
        return face

    def is_public(self, path):
        library = self.library_of(path)
        return library is not None and path.name in self.public_face(library)


def include_roots(root, file):
    """Where the compiler looks for a quoted include of `file`, after the includer's own folder."""
    top = file.relative_to(root).parts[0]
    if top == "src":
        return [root / "src"]
    if file.is_relative_to(root / STANDIN):
        return [root / "src"]  # the project's compile settings put src/ on every include path
    if top == "tools":
        return [root / "tools", root / "src"]
    # tests/, fuzz/ and bench/: the test include folder, src/, the tools' include folders.
    return [root / "tests", root / "src", root / "tools", root / STANDIN]


def resolve(root, file, quoted, written):
    candidates = ([file.parent] if quoted else []) + include_roots(root, file)
    for base in candidates:
        path = Path(os.path.normpath(base / written))
        if path.is_file() and path.is_relative_to(root):
            return path.relative_to(root)
    return None


def code_files(folder):
    return sorted(p for p in folder.rglob("*") if p.suffix in CODE_SUFFIXES and p.is_file())


def read_edges(root, files):
    edges = []
    for path in files:
        text = path.read_text(errors="replace")
        for match in INCLUDE.finditer(text):
            quoted = match.group(1) == '"'
            written = match.group(2).strip()
            target = resolve(root, path, quoted, written)
            if not quoted and target is None:
                continue  # a system or outside library's header
            line = text.count("\n", 0, match.start()) + 1
            edges.append(Edge(path.relative_to(root), line, quoted, written, target))
    return edges


def form_breaches(edge):
    """What is wrong with how an include is written, wherever it is."""
    where = f"{edge.file}:{edge.line}"
    breaches = []
    if not edge.quoted:
        breaches.append(f'{where}: <{edge.written}> is a project header: write "{edge.written}"')
    if ".." in PurePosixPath(edge.written).parts:
        breaches.append(f'{where}: "{edge.written}" climbs with "..": name the header from its root')
    if edge.target is None:
        breaches.append(f'{where}: "{edge.written}" is no header of the project')
    return breaches


def layer_breach(project, where, source, target):
    """An edge against the layer order, or None."""
    for module in (source, target):
        if module not in project.position:
            return f"{where}: module '{module}' is in no layer"
    if source == target:
        return None
    own, other = project.position[source], project.position[target]
    if other > own:
        return f"{where}: goes up from layer '{project.layers[own][0]}' to '{project.layers[other][0]}'"
    if other == own:
        return f"{where}: sideways inside layer '{project.layers[own][0]}'"
    return None


def library_breach(project, where, edge, included_by_other_library):
    """An edge between two libraries that their declarations or public faces do not allow, or None."""
    root = project.root
    source_path, target_path = root / edge.file, root / edge.target
    own, other = project.library_of(source_path), project.library_of(target_path)
    if other is None:
        return f"{where}: no library of src/{project.module_of(target_path)} holds {edge.target}"
    crosses_modules = project.module_of(source_path) != project.module_of(target_path)
    internal = (f"{where}: {edge.target} is internal to {other.name}: include its public face "
                f"or list the header in HEADERS of {other.cmake.relative_to(root)}")
    if own is None and project.module_of(source_path) != "main":
        return f"{where}: no library of src/{project.module_of(source_path)} holds {edge.file}"
    if own is None:  # the program's main.cpp, which links every library
        return internal if not project.is_public(target_path) else None
    if own.name == other.name:
        return None
    cmake = own.cmake.relative_to(root)
    if other.name not in own.deps:
        return f"{where}: {own.name} does not declare {other.name} in {cmake}"
    if crosses_modules and not project.is_public(target_path):
        return internal
    exposed = project.is_public(source_path) or edge.file in included_by_other_library
    if exposed and source_path.suffix != ".cpp" and other.name not in own.public_deps:
        return f"{where}: the public header needs {other.name}: declare it in PUBLIC_DEPS of {cmake}"
    return None


def check_src_edge(project, edge, included_by_other_library):
    where = f"{edge.file}:{edge.line}"
    source_path, target_path = project.root / edge.file, project.root / edge.target
    if not target_path.is_relative_to(project.src):
        return [f"{where}: includes {edge.target}, which is outside src/"]
    source, target = project.module_of(source_path), project.module_of(target_path)
    if source is None:
        return [f"{where}: {edge.file.parent} is no module (no vantle_module in its CMakeLists.txt)"]
    if target is None or target == "main":
        return [f"{where}: includes {edge.target}, which is in no module"]
    where = f"{where}: {source} -> {target}"
    breach = layer_breach(project, where, source, target) or library_breach(
        project, where, edge, included_by_other_library)
    return [breach] if breach else []


def tested_module(project, file):
    """The src/ module a test file under tests/<module> tests, or None."""
    parts = file.parts
    if parts[0] != "tests" or len(parts) < 3:
        return None
    folder = PurePosixPath(*parts[1:-1]).as_posix()
    while folder and folder not in project.modules:
        folder = PurePosixPath(folder).parent.as_posix() if "/" in folder else ""
    return folder or None


def test_folder(file):
    parts = file.parts
    if parts[0] != "tests" or len(parts) < 3:
        return None
    if parts[1] == "commands" and len(parts) > 3:
        return Path("tests", "commands", parts[2])
    return Path("tests", parts[1])


def check_outside_edge(project, edge):
    root = project.root
    where = f"{edge.file}:{edge.line}"
    target = edge.target
    top = target.parts[0]
    if edge.file.is_relative_to(STANDIN) and not target.is_relative_to(STANDIN):
        return [f"{where}: the stand-in server includes {target}: it shares no code with the client"]
    if top == "src":
        path = root / target
        if project.module_of(path) in (None, "main"):
            return [f"{where}: includes {target}, which is in no module"]
        if project.module_of(path) == tested_module(project, edge.file):
            return []  # a test sees the whole of its own module
        if project.is_public(path):
            return []
        library = project.library_of(path)
        name = library.name if library else f"src/{project.module_of(path)}"
        return [f"{where}: {target} is internal to {name}: include its public face or list the "
                f"header in HEADERS of {library.cmake.relative_to(root) if library else 'its CMake'}"]
    if top == "tests":
        if target.is_relative_to("tests/support"):
            return []
        own = test_folder(edge.file)
        if own is not None and target.is_relative_to(own):
            return []
        return [f"{where}: includes {target}: what several tests share lives in tests/support"]
    if top in ("fuzz", "bench") and edge.file.parts[0] != top:
        return [f"{where}: includes {target} from {top}/"]
    return []


def check(root):
    project = Project(root)
    src_edges = read_edges(root, code_files(project.src))
    outside_files = [p for top in OUTSIDE_ROOTS if (root / top).is_dir() for p in code_files(root / top)]
    outside_edges = read_edges(root, outside_files)

    included_by_other_library = set()
    for edge in src_edges:
        if edge.target is not None and edge.target.parts[0] == "src":
            own = project.library_of(root / edge.file)
            other = project.library_of(root / edge.target)
            if other is not None and (own is None or own.name != other.name):
                included_by_other_library.add(edge.target)

    breaches = []
    for edge in src_edges:
        breaches += form_breaches(edge)
        if edge.target is not None:
            breaches += check_src_edge(project, edge, included_by_other_library)
    for edge in outside_edges:
        breaches += form_breaches(edge)
        if edge.target is not None:
            breaches += check_outside_edge(project, edge)
    breaches += declaration_breaches(project)
    return breaches


def declaration_breaches(project):
    """Every module on one layer, every layer entry a module, HEADERS in the library's folder."""
    breaches = []
    architecture = "docs/ARCHITECTURE.md"
    for module in sorted(project.modules - set(project.position)):
        breaches.append(f"src/{module}: module '{module}' is in no layer of {architecture}")
    for _, modules in project.layers:
        for module in modules:
            if module != "commands/*" and module != "main" and module not in project.modules:
                breaches.append(f"{architecture}: the layer entry '{module}' is no module "
                                f"(no vantle_module in src/{module}/CMakeLists.txt)")
    for library in project.libraries.values():
        folder = project.src / library.module
        for header in sorted(library.headers):
            if not (folder / header).is_file():
                breaches.append(f"{library.cmake.relative_to(project.root)}: {library.name} lists "
                                f"{header} in HEADERS, which is not in src/{library.module}")
    return breaches


# Include prefixes of the outside libraries, to tell which a public header needs.
EXTERNAL_INCLUDES = {
    "fmt::fmt": "fmt/", "nlohmann_json::nlohmann_json": "nlohmann/", "PkgConfig::RE2": "re2/",
    "OpenSSL::Crypto": "openssl/", "yaml-cpp": "yaml-cpp/", "pugixml": "pugixml",
    "PkgConfig::PUGIXML": "pugixml", "${VANTLE_EXPAT}": "expat", "${VANTLE_YAML}": "yaml-cpp/",
    "${VANTLE_RE2}": "re2/", "${VANTLE_CRYPTO}": "openssl/",
}


def suggest(root):
    project = Project(root)
    edges = read_edges(root, code_files(project.src))
    exposed = {}  # library name -> its headers that other libraries include or that are public
    for edge in edges:
        if edge.target is None or edge.target.parts[0] != "src":
            continue
        own, other = project.library_of(root / edge.file), project.library_of(root / edge.target)
        if other is not None and (own is None or own.name != other.name):
            exposed.setdefault(other.name, set()).add(root / edge.target)
    for library in project.libraries.values():
        for header in project.public_face(library):
            path = project.src / library.module / header
            if path.is_file():
                exposed.setdefault(library.name, set()).add(path)
    for cmake in sorted({lib.cmake for lib in project.libraries.values()}):
        text = re.sub(r"#.*", "", cmake.read_text())
        for call in MODULE_CALL.finditer(text):
            words = call.group(1).split()
            name = f"vantle_{words[0]}"
            needed_libraries, needed_includes = set(), set()
            for header in exposed.get(name, ()):
                header_text = header.read_text()
                for edge in read_edges(root, [header]):
                    if edge.target is not None and edge.target.parts[0] == "src":
                        other = project.library_of(root / edge.target)
                        if other is not None:
                            needed_libraries.add(other.name)
                needed_includes.update(re.findall(r"#\s*include\s+<([^>]+)>", header_text))
            deps = [w for w in words[1:] if w not in KEYWORDS and not w.endswith((".cpp", ".hpp"))]
            deps = [w for w in deps if w.startswith(("vantle_", "$", "fmt", "nlohmann", "PkgConfig",
                                                     "OpenSSL", "Threads", "yaml", "pugi", "CURL"))]
            public, private = [], []
            for dep in deps:
                prefix = EXTERNAL_INCLUDES.get(dep)
                is_public = dep in needed_libraries or (
                    prefix is not None and any(n.startswith(prefix) for n in needed_includes))
                (public if is_public else private).append(dep)
            print(f"{cmake.relative_to(root)}: {words[0]}: PUBLIC_DEPS {' '.join(public)} | "
                  f"DEPS {' '.join(private)}")


def main():
    args = sys.argv[1:]
    suggesting = "--suggest" in args
    args = [a for a in args if a != "--suggest"]
    root = Path(args[0]).resolve() if args else Path(__file__).resolve().parent.parent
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
