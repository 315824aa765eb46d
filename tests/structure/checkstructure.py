#!/usr/bin/env python3
"""Checks that the folder tree is the library graph.

Reads the build's own description of its targets (structure/targets.json,
written by cmake/TolviStructure.cmake) and compile_commands.json, and fails,
naming the file and line, on:
  - a folder under src/ that holds files of two libraries, a library whose
    files lie in more than one folder, and a source folder no library owns;
  - an #include "..." of a project header whose library the includer does not
    link, directly or through public links, and an include that resolves to
    no header at all;
  - a cycle among the libraries' links;
  - a link to a library of a subsystem listed later in TOLVI_SUBSYSTEMS;
  - a logic library (any library outside a ui/ folder and src/app) that links
    Qt Widgets, directly or through any library it links.

Usage: checkstructure.py <build folder> [--summary]
"""

import json
import os
import re
import shlex
import sys
from collections import defaultdict

SOURCE_SUFFIXES = ('.h', '.hpp', '.cpp', '.cc', '.c', '.inc')
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
WIDGETS = {'Qt6::Widgets', 'Qt::Widgets'}
# Files the build writes (moc output, configured headers) are looked up in the
# build folder; an include of one of these is never a project header.
GENERATED = re.compile(r'(^|/)(moc_[^/]*\.cpp|[^/]*\.moc|ui_[^/]*\.h|qrc_[^/]*\.cpp)$')


class Problem:
    def __init__(self, kind, where, text):
        self.kind = kind
        self.where = where
        self.text = text

    def __str__(self):
        return f'{self.where}: {self.text}'


def strip_genex(item):
    """The targets a link entry names, each with whether it stays out of the
    includer's public closure ($<LINK_ONLY:x> links x but gives none of its
    headers)."""
    link_only = False
    while item.startswith('$<'):
        m = re.match(r'^\$<([A-Z_]+):(.*)>$', item)
        if not m:
            return []
        name, inner = m.groups()
        if name == 'LINK_ONLY':
            link_only = True
        elif name in ('LINK_GROUP', 'LINK_LIBRARY'):
            # $<LINK_GROUP:RESCAN,a,b> links a and b; a group is how a link
            # loop gets past the linker, so it must not hide the loop here.
            return [(dep, link_only) for dep in inner.split(',')[1:] if dep]
        elif name != 'BUILD_INTERFACE':
            return []
        item = inner
    if item.startswith('::@'):  # CMake's marker for links added from another folder
        return []
    return [(item, link_only)]


class Tree:
    def __init__(self, description, compile_commands, build_dir):
        self.source_dir = os.path.realpath(description['source_dir'])
        self.src = os.path.join(self.source_dir, 'src')
        self.build_dir = os.path.realpath(build_dir) if build_dir else None
        self.order = description.get('subsystems', [])
        self.targets = {t['name']: t for t in description['targets']}
        self.problems = []
        self._closures = {}
        self._dirs = {}
        self._real = {}
        self.flags = self._include_dirs(compile_commands)

    # --- helpers -----------------------------------------------------------
    def real(self, path):
        """os.path.realpath, with each folder resolved once: the check resolves
        thousands of paths in a few hundred folders."""
        if path in self._real:
            return self._real[path]
        folder, name = os.path.split(os.path.abspath(path))
        if folder not in self._real:
            self._real[folder] = os.path.realpath(folder)
        result = os.path.join(self._real[folder], name)
        if os.path.islink(result):
            result = os.path.realpath(result)
        self._real[path] = result
        return result

    def rel(self, path):
        return os.path.relpath(path, self.source_dir)

    def in_src(self, path):
        return path.startswith(self.src + os.sep)

    def project_file(self, path):
        if self.build_dir and path.startswith(self.build_dir + os.sep):
            return False
        return path.startswith(self.source_dir + os.sep)

    def links(self, name):
        target = self.targets.get(name)
        if not target:
            return []
        result = []
        for item in target['links']:
            result.extend(dep for dep, _ in strip_genex(item))
        return result

    def public_links(self, name):
        target = self.targets.get(name)
        if not target:
            return []
        result = []
        for item in target['public']:
            result.extend(dep for dep, link_only in strip_genex(item) if not link_only)
        return result

    def all_links(self, name):
        """Everything a target ends up linked with, private links of static
        libraries included."""
        target = self.targets.get(name)
        if not target:
            return []
        result = []
        for item in target['links'] + target['public']:
            result.extend(dep for dep, _ in strip_genex(item))
        return result

    def _include_dirs(self, compile_commands):
        by_file = {}
        for entry in compile_commands:
            base = entry.get('directory', '')
            path = self.real(os.path.join(base, entry['file']))
            if not (self.in_src(path) and self.project_file(path)):
                continue  # tests and generated files are not checked
            args = entry.get('arguments')
            if not args:
                command = entry['command']
                # shlex is most of the check's time; the commands CMake writes
                # quote only paths that need it.
                args = shlex.split(command) if any(c in command for c in '"\'\\') else command.split()
            dirs = []
            i = 0
            while i < len(args):
                arg = args[i]
                for flag in ('-iquote', '-I', '-isystem'):
                    if arg == flag and i + 1 < len(args):
                        dirs.append(args[i + 1])
                        i += 1
                        break
                    if arg.startswith(flag) and len(arg) > len(flag):
                        dirs.append(arg[len(flag):])
                        break
                i += 1
            by_file[path] = [self.real(os.path.join(base, d)) for d in dirs]
        return by_file

    # --- the libraries and their folders -------------------------------------
    def libraries(self):
        """Every library target whose files lie under src/, and the programs
        built there (a tool of a subsystem owns its folder like a library)."""
        result = {}
        for name, target in self.targets.items():
            if target['type'] not in ('STATIC_LIBRARY', 'SHARED_LIBRARY', 'MODULE_LIBRARY',
                                      'OBJECT_LIBRARY', 'INTERFACE_LIBRARY', 'EXECUTABLE'):
                continue
            files = [self.real(s) for s in target['sources']]
            files = [f for f in files if self.project_file(f)]
            in_src = [f for f in files if self.in_src(f)]
            if in_src:
                result[name] = in_src
        return result

    def check_folders(self):
        owner = {}
        libraries = self.libraries()
        for name, files in sorted(libraries.items()):
            folders = sorted({os.path.dirname(f) for f in files})
            if len(folders) > 1:
                listed = ', '.join(self.rel(f) for f in folders)
                self.problems.append(Problem('spread', self.rel(folders[0]),
                    f'{name} takes files from {len(folders)} folders ({listed}); a library is one folder'))
            for folder in folders:
                for f in files:
                    if os.path.dirname(f) != folder:
                        continue
                    other = owner.get(folder)
                    if other and other != name:
                        self.problems.append(Problem('shared', self.rel(f),
                            f'a file of {name} in {self.rel(folder)}, which holds files of {other}; '
                            'a folder holds one library'))
                        break
                    owner.setdefault(folder, name)
        # Which library a file is in: the one that lists it, else the one that
        # owns its folder (a header no list names).
        self.file_owner = {}
        for name, files in libraries.items():
            for f in files:
                self.file_owner.setdefault(f, name)
        for root, dirs, files in os.walk(self.src):
            dirs.sort()
            code = [f for f in sorted(files) if f.endswith(SOURCE_SUFFIXES)]
            if code and os.path.realpath(root) not in owner:
                self.problems.append(Problem('orphan', self.rel(os.path.join(root, code[0])),
                    f'{self.rel(root)} holds sources that no library builds'))
        self.owner = owner
        self.library_files = libraries
        return owner

    # --- includes ------------------------------------------------------------
    def search_dirs(self, library):
        if library in self._dirs:
            return self._dirs[library]
        dirs = []
        for f in self.library_files[library]:
            for d in self.flags.get(f, []):
                if d not in dirs:
                    dirs.append(d)
        if not dirs:
            # A header-only library compiles nothing: its headers are read
            # through the includers', whose paths start at src/.
            dirs = [self.src]
        self._dirs[library] = dirs
        return dirs

    def resolve(self, includer, text, dirs):
        for base in [os.path.dirname(includer)] + dirs:
            candidate = os.path.join(base, text)
            if os.path.isfile(candidate):
                return self.real(candidate)
        return None

    def closure(self, library):
        # The library's own interface links count: they are what its headers
        # build on, and all a header-only library has.
        if library in self._closures:
            return self._closures[library]
        reach = {library}
        stack = self.links(library) + self.public_links(library)
        while stack:
            dep = stack.pop()
            if dep in reach:
                continue
            reach.add(dep)
            stack.extend(self.public_links(dep))
        self._closures[library] = reach
        return reach

    def owner_of(self, path):
        return self.file_owner.get(path) or self.owner.get(os.path.dirname(path))

    def check_includes(self):
        counts = defaultdict(int)
        for folder in sorted(self.owner):
            for name in sorted(os.listdir(folder)):
                path = os.path.join(folder, name)
                if not name.endswith(SOURCE_SUFFIXES) or not os.path.isfile(path):
                    continue
                library = self.owner_of(path)
                dirs = self.search_dirs(library)
                reach = self.closure(library)
                with open(path, encoding='utf-8', errors='replace') as handle:
                    for number, line in enumerate(handle, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        text = m.group(1)
                        where = f'{self.rel(path)}:{number}'
                        if GENERATED.search(text):
                            continue
                        found = self.resolve(path, text, dirs)
                        if found is None and self.build_dir:
                            found = self.resolve(path, text, [self.build_dir])
                        if found is None:
                            self.problems.append(Problem('unresolved', where,
                                f'#include "{text}" is no header of the tree or of what {library} links'))
                            continue
                        if not self.in_src(found):
                            continue
                        dest = self.owner_of(found)
                        if dest is None:
                            self.problems.append(Problem('unowned', where,
                                f'#include "{text}" names {self.rel(found)}, which no library builds'))
                            continue
                        if dest == library:
                            continue
                        counts[(library, dest)] += 1
                        if dest not in reach:
                            self.problems.append(Problem('unlinked', where,
                                f'#include "{text}" is a header of {dest}, which {library} does not link'))
        self.cross = counts

    # --- the link graph ------------------------------------------------------
    def check_cycles(self):
        libraries = set(self.library_files)
        graph = {name: sorted(d for d in set(self.all_links(name)) if d in libraries) for name in libraries}
        index = {}
        low = {}
        on_stack = set()
        stack = []
        counter = [0]
        cycles = []

        def visit(node):
            index[node] = low[node] = counter[0]
            counter[0] += 1
            stack.append(node)
            on_stack.add(node)
            for dep in graph[node]:
                if dep not in index:
                    visit(dep)
                    low[node] = min(low[node], low[dep])
                elif dep in on_stack:
                    low[node] = min(low[node], index[dep])
            if low[node] == index[node]:
                component = []
                while True:
                    top = stack.pop()
                    on_stack.discard(top)
                    component.append(top)
                    if top == node:
                        break
                if len(component) > 1 or node in graph[node]:
                    cycles.append(sorted(component))

        for node in sorted(graph):
            if node not in index:
                visit(node)
        for cycle in cycles:
            folder = self.rel(os.path.dirname(self.library_files[cycle[0]][0]))
            self.problems.append(Problem('cycle', folder, 'the libraries ' + ', '.join(cycle) + ' link each other in a loop'))

    def folder_of(self, library):
        return os.path.relpath(os.path.dirname(self.library_files[library][0]), self.src)

    def check_order(self):
        """TOLVI_SUBSYSTEMS names every library folder, each after the folders
        of the libraries it links."""
        if not self.order:
            return
        rank = {name: i for i, name in enumerate(self.order)}
        for library in sorted(self.library_files):
            folder = self.folder_of(library)
            mine = rank.get(folder)
            if mine is None:
                if self.targets[library]['type'] != 'EXECUTABLE':
                    self.problems.append(Problem('order', f'src/{folder}',
                        f'{library} is in a folder that TOLVI_SUBSYSTEMS does not list'))
                continue
            for dep in sorted(set(self.all_links(library))):
                if dep not in self.library_files:
                    continue
                theirs = rank.get(self.folder_of(dep))
                if theirs is not None and theirs > mine:
                    self.problems.append(Problem('order', f'src/{folder}',
                        f'{library} links {dep}, whose folder comes later in TOLVI_SUBSYSTEMS'))

    def is_view(self, library):
        parts = self.folder_of(library).split(os.sep)
        return 'ui' in parts or parts[0] == 'app'

    def check_widgets(self):
        for library in sorted(self.library_files):
            if self.is_view(library):
                continue
            seen = set()
            stack = [(library, [library])]
            while stack:
                node, path = stack.pop()
                if node in seen:
                    continue
                seen.add(node)
                for dep in self.all_links(node):
                    if dep in WIDGETS:
                        folder = self.rel(os.path.dirname(self.library_files[library][0]))
                        chain = ' → '.join(path + [dep])
                        self.problems.append(Problem('widgets', folder,
                            f'the logic library {library} links Qt Widgets ({chain})'))
                        stack = []
                        break
                    if dep in self.targets:
                        stack.append((dep, path + [dep]))

    def run(self):
        self.check_folders()
        self.check_includes()
        self.check_cycles()
        self.check_order()
        self.check_widgets()
        return self.problems


def check_shape(description):
    """A description the configure step did not write whole fails here, in
    words, not halfway through the check."""
    if not isinstance(description, dict) or not isinstance(description.get('source_dir'), str):
        raise ValueError('it holds no source_dir')
    if not isinstance(description.get('targets'), list):
        raise ValueError('it holds no list of targets')
    for target in description['targets']:
        if not isinstance(target, dict):
            raise ValueError('a target is not an object')
        for field, kind in (('name', str), ('type', str), ('sources', list), ('links', list), ('public', list)):
            if not isinstance(target.get(field), kind):
                raise ValueError(f'the target {target.get("name", "?")} has no {field}')


def load(build_dir):
    with open(os.path.join(build_dir, 'structure', 'targets.json'), encoding='utf-8') as handle:
        description = json.load(handle)
    check_shape(description)
    commands_path = os.path.join(build_dir, 'compile_commands.json')
    commands = []
    if os.path.exists(commands_path):
        with open(commands_path, encoding='utf-8') as handle:
            commands = json.load(handle)
        if not isinstance(commands, list) or not all(isinstance(e, dict) for e in commands):
            raise ValueError('compile_commands.json holds no list of commands')
    return Tree(description, commands, build_dir)


def summary(tree):
    libraries = sorted(tree.library_files, key=lambda n: (tree.rel(os.path.dirname(tree.library_files[n][0])), n))
    lines = [f'{len(libraries)} libraries:']
    for name in libraries:
        lines.append(f'  {name:28} {tree.rel(os.path.dirname(tree.library_files[name][0]))}')
    total = sum(tree.cross.values())
    lines.append(f'{total} includes across libraries, over {len(tree.cross)} library pairs')
    return '\n'.join(lines)


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    build_dir = argv[1]
    try:
        tree = load(build_dir)
    except (OSError, ValueError, KeyError) as error:
        print(f'Cannot read the build\'s description of its targets in {build_dir}: {error}. '
              'Configure the build first.', file=sys.stderr)
        return 2
    problems = tree.run()
    for problem in problems:
        print(problem)
    if '--summary' in argv[2:]:
        print(summary(tree))
    sys.stdout.flush()
    if problems:
        print(f'{len(problems)} structure problem(s).', file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
