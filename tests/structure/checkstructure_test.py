#!/usr/bin/env python3
"""Runs checkstructure.py over tiny trees written into a temporary folder, each
a clean tree with one fault planted, and compares its exact lines and exit
code. The build's description is written here the way the configure step
writes it: absolute sources, CMake's own link entries, compile commands with
quoted paths (the folder's name holds a space)."""

import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'checkstructure.py')

# common ← data ← data/ui ← app, a tool of data's, and a test outside src/.
FILES = {
    'src/common/common.h': '#pragma once\n',
    'src/common/common.cpp': '#include "common.h"\n#include <QString>\n',
    'src/data/store.h': '#pragma once\n#include "common/common.h"\n',
    'src/data/store.cpp': ('#include "data/store.h"\n#include "store.moc"\n'
                           '#include "moc_store.cpp"\n#include "version.h"\n'),
    'src/data/README.md': 'Not code: the folder needs no library for it.\n',
    'src/data/ui/storeview.h': '#pragma once\n#include "data/store.h"\n',
    'src/data/ui/storeview.cpp': '#include "storeview.h"\n#include "common/common.h"\n',
    'src/data/tools/dump.cpp': '#include "data/store.h"\n',
    'src/app/main.cpp': '#include "data/ui/storeview.h"\n',
    'tests/data/store_test.cpp': '#include "data/ui/storeview.h"\n#include "support/nothere.h"\n',
    # A header the configure step writes.
    'build/config/version.h': '#pragma once\n',
}

TARGETS = {
    'tolvi_common': dict(sources=['src/common/common.h', 'src/common/common.cpp'],
                         links=['Qt6::Core'], public=['Qt6::Core']),
    'tolvi_data': dict(sources=['src/data/store.h', 'src/data/store.cpp'],
                       links=['::@(0x5581c0)', 'tolvi_common', '::@'], public=['tolvi_common']),
    'tolvi_data_ui': dict(sources=['src/data/ui/storeview.h', 'src/data/ui/storeview.cpp'],
                          links=['tolvi_data', 'Qt6::Widgets'],
                          public=['tolvi_data', '$<LINK_ONLY:Qt6::Widgets>']),
    'tolvi_dump': dict(type='EXECUTABLE', sources=['src/data/tools/dump.cpp'], links=['tolvi_data']),
    'tolvi_app': dict(sources=['src/app/main.cpp'], links=['tolvi_data_ui', 'Qt6::Widgets']),
    'store_test': dict(type='EXECUTABLE', sources=['tests/data/store_test.cpp'], links=['tolvi_data_ui']),
}

SUBSYSTEMS = ['common', 'data', 'data/ui', 'app']

UNREADABLE = "Cannot read the build's description of its targets in "


class StructureCase(unittest.TestCase):
    def setUp(self):
        self.root = os.path.realpath(tempfile.mkdtemp(prefix='structure fixture '))
        self.addCleanup(shutil.rmtree, self.root)

    def write_tree(self, files=None, targets=None, subsystems=SUBSYSTEMS):
        """The clean tree with `files` and `targets` laid over it: a file or
        target given as None is left out, a target's fields replace its own."""
        all_files = dict(FILES)
        all_files.update(files or {})
        all_targets = {name: dict(fields) for name, fields in TARGETS.items()}
        for name, fields in (targets or {}).items():
            if fields is None:
                all_targets.pop(name, None)
            else:
                all_targets.setdefault(name, {}).update(fields)
        for path, text in all_files.items():
            if text is None:
                continue
            full = os.path.join(self.root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, 'w', encoding='utf-8') as handle:
                handle.write(text)

        build = os.path.join(self.root, 'build')
        described = []
        commands = []
        for name, fields in all_targets.items():
            sources = [os.path.join(self.root, s) for s in fields['sources']]
            described.append({'name': name, 'type': fields.get('type', 'STATIC_LIBRARY'),
                              'dir': os.path.dirname(sources[0]), 'sources': sources,
                              'links': fields.get('links', []), 'public': fields.get('public', [])})
            for source in sources:
                if not source.endswith('.cpp'):
                    continue
                flags = ['-I' + os.path.join(self.root, 'src'), '-isystem', '/usr/include/qt6',
                         '-iquote', os.path.join(build, 'config')]
                command = ['/usr/bin/c++', '-DQT_CORE_LIB'] + flags + ['-o', name + '.o', '-c', source]
                commands.append({'directory': build, 'file': source,
                                 'command': ' '.join(shlex.quote(a) for a in command)})
        os.makedirs(os.path.join(build, 'structure'), exist_ok=True)
        with open(os.path.join(build, 'structure', 'targets.json'), 'w', encoding='utf-8') as handle:
            json.dump({'source_dir': self.root, 'subsystems': subsystems, 'targets': described}, handle)
        with open(os.path.join(build, 'compile_commands.json'), 'w', encoding='utf-8') as handle:
            json.dump(commands, handle)
        return build

    def check(self, *args):
        result = subprocess.run([sys.executable, CHECK, *args], capture_output=True, text=True, timeout=60)
        return result.returncode, result.stdout.splitlines(), result.stderr

    def assertProblems(self, build, expected):
        code, lines, _ = self.check(build)
        self.assertEqual(lines, expected)
        self.assertEqual(code, 1 if expected else 0)


class CleanTreeTest(StructureCase):
    def test_a_clean_tree_passes_quietly(self):
        # Generated files, headers of the build folder, a tool in a folder of
        # its own, tests outside src/ and links added from another folder are
        # all allowed; so are Widgets in a ui folder and in src/app.
        code, lines, err = self.check(self.write_tree())
        self.assertEqual((code, lines, err), (0, [], ''))

    def test_the_summary_lists_libraries_by_folder_and_counts_cross_includes(self):
        code, lines, _ = self.check(self.write_tree(), '--summary')
        self.assertEqual(code, 0)
        self.assertEqual(lines, [
            '5 libraries:',
            '  tolvi_app                    src/app',
            '  tolvi_common                 src/common',
            '  tolvi_data                   src/data',
            '  tolvi_dump                   src/data/tools',
            '  tolvi_data_ui                src/data/ui',
            '5 includes across libraries, over 5 library pairs',
        ])


class IncludeTest(StructureCase):
    def test_an_include_of_a_library_not_linked_names_file_and_line(self):
        build = self.write_tree(files={'src/common/common.cpp': '#include "common.h"\n\n#include "data/store.h"\n'})
        self.assertProblems(build, [
            'src/common/common.cpp:3: #include "data/store.h" is a header of tolvi_data, which tolvi_common does not link'])

    def test_only_public_links_of_a_linked_library_give_its_headers(self):
        unlinked = ['src/data/ui/storeview.cpp:2: #include "common/common.h" is a header of tolvi_common, '
                    'which tolvi_data_ui does not link']
        cases = [
            ('public link', {}, []),
            ('public link built here only', {'public': ['$<BUILD_INTERFACE:tolvi_common>']}, []),
            ('private link of a static library', {'public': ['$<LINK_ONLY:tolvi_common>']}, unlinked),
            ('private link of a shared library', {'type': 'SHARED_LIBRARY', 'public': []}, unlinked),
        ]
        for label, data, expected in cases:
            with self.subTest(label):
                self.assertProblems(self.write_tree(targets={'tolvi_data': data}), expected)

    def test_a_header_only_library_may_include_what_it_links(self):
        build = self.write_tree(
            files={'src/data/values/mode.h': '#pragma once\n#include "common/common.h"\n'},
            targets={'tolvi_data_values': dict(type='INTERFACE_LIBRARY', sources=['src/data/values/mode.h'],
                                               public=['tolvi_common'])},
            subsystems=['common', 'data/values', 'data', 'data/ui', 'app'])
        self.assertProblems(build, [])

    def test_an_include_that_resolves_to_nothing_is_reported(self):
        build = self.write_tree(files={'src/data/store.h': '#pragma once\n#include "common/common.h"\n'
                                                           '#include "data/nothere.h"\n'})
        self.assertProblems(build, [
            'src/data/store.h:3: #include "data/nothere.h" is no header of the tree or of what tolvi_data links'])


class FolderTest(StructureCase):
    def test_a_folder_with_files_of_two_libraries(self):
        build = self.write_tree(files={'src/data/mode.h': '#pragma once\n'},
                                targets={'tolvi_data_values': dict(type='INTERFACE_LIBRARY',
                                                                   sources=['src/data/mode.h'])})
        self.assertProblems(build, [
            'src/data/mode.h: a file of tolvi_data_values in src/data, which holds files of tolvi_data; '
            'a folder holds one library'])

    def test_a_library_spread_over_two_folders(self):
        build = self.write_tree(files={'src/data/db/schema.cpp': '#include "data/store.h"\n'},
                                targets={'tolvi_data': dict(sources=['src/data/store.h', 'src/data/store.cpp',
                                                                     'src/data/db/schema.cpp'])})
        self.assertProblems(build, [
            'src/data: tolvi_data takes files from 2 folders (src/data, src/data/db); a library is one folder'])

    def test_a_source_folder_no_library_builds_and_an_include_of_it(self):
        build = self.write_tree(files={
            'src/data/net/chunks.h': '#pragma once\n',
            'src/data/store.cpp': FILES['src/data/store.cpp'] + '#include "data/net/chunks.h"\n'})
        self.assertProblems(build, [
            'src/data/net/chunks.h: src/data/net holds sources that no library builds',
            'src/data/store.cpp:5: #include "data/net/chunks.h" names src/data/net/chunks.h, which no library builds'])


class LinkTest(StructureCase):
    def test_a_link_cycle_even_inside_a_link_group(self):
        expected = ['src/common: the libraries tolvi_common, tolvi_data link each other in a loop',
                    'src/common: tolvi_common links tolvi_data, whose folder comes later in TOLVI_SUBSYSTEMS']
        for label, links in [('plain link', ['Qt6::Core', 'tolvi_data']),
                             ('link group', ['Qt6::Core', '$<LINK_GROUP:RESCAN,tolvi_data,Qt6::Core>'])]:
            with self.subTest(label):
                self.assertProblems(self.write_tree(targets={'tolvi_common': {'links': links}}), expected)

    def test_a_logic_library_reaching_widgets_names_the_chain(self):
        build = self.write_tree(targets={'tolvi_common': {'links': ['Qt6::Core', 'Qt6::Widgets'],
                                                          'public': ['Qt6::Core', '$<LINK_ONLY:Qt6::Widgets>']}})
        self.assertProblems(build, [
            'src/common: the logic library tolvi_common links Qt Widgets (tolvi_common → Qt6::Widgets)',
            'src/data: the logic library tolvi_data links Qt Widgets (tolvi_data → tolvi_common → Qt6::Widgets)',
            'src/data/tools: the logic library tolvi_dump links Qt Widgets '
            '(tolvi_dump → tolvi_data → tolvi_common → Qt6::Widgets)'])

    def test_the_folder_order_follows_the_links_and_lists_every_library(self):
        cases = [
            ('a link to a later folder', ['data', 'common', 'data/ui', 'app'],
             ['src/data: tolvi_data links tolvi_common, whose folder comes later in TOLVI_SUBSYSTEMS']),
            ('an unlisted folder', ['common', 'data', 'app'],
             ['src/data/ui: tolvi_data_ui is in a folder that TOLVI_SUBSYSTEMS does not list']),
        ]
        for label, order, expected in cases:
            with self.subTest(label):
                self.assertProblems(self.write_tree(subsystems=order), expected)


class DescriptionTest(StructureCase):
    def test_an_unreadable_description_exits_2_with_a_sentence(self):
        def missing(build):
            os.remove(os.path.join(build, 'structure', 'targets.json'))

        def not_json(build):
            with open(os.path.join(build, 'structure', 'targets.json'), 'w', encoding='utf-8') as handle:
                handle.write('{"targets": [')

        def rewrite(change):
            def apply(build):
                path = os.path.join(build, 'structure', 'targets.json')
                with open(path, encoding='utf-8') as handle:
                    description = json.load(handle)
                description = change(description)
                with open(path, 'w', encoding='utf-8') as handle:
                    json.dump(description, handle)
            return apply

        def without_links(description):
            del description['targets'][0]['links']
            return description

        cases = [('no description', missing), ('cut short', not_json),
                 ('not an object', rewrite(lambda d: d['targets'])),
                 ('a target without its links', rewrite(without_links)),
                 ('targets not a list', rewrite(lambda d: dict(d, targets={'tolvi_data': {}})))]
        for label, spoil in cases:
            with self.subTest(label):
                build = self.write_tree()
                spoil(build)
                code, lines, err = self.check(build)
                self.assertEqual((code, lines), (2, []))
                self.assertTrue(err.startswith(UNREADABLE + build + ': '), err)
                self.assertTrue(err.rstrip().endswith('Configure the build first.'), err)

    def test_no_build_folder_given_prints_the_usage(self):
        code, lines, err = self.check()
        self.assertEqual((code, lines), (2, []))
        self.assertIn('Usage: checkstructure.py <build folder> [--summary]', err)


if __name__ == '__main__':
    unittest.main()
