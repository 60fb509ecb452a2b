#!/usr/bin/env python3
"""Tests of scripts/check_includes on a small fixture tree (fixtures/include_check)."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKER = os.path.join(HERE, "..", "..", "scripts", "check_includes")
FIXTURE = os.path.join(HERE, "fixtures", "include_check")


def linked_tree(scratch):
    """A copy of the fixture without its engine folder (the layering offence)."""
    tree = os.path.join(scratch, "tree")
    shutil.copytree(FIXTURE, tree)
    shutil.rmtree(os.path.join(tree, "engine"))
    return tree


def append(path, text):
    with open(path, "a") as handle:
        handle.write(text)


def run(root):
    done = subprocess.run([sys.executable, CHECKER, "--root", root], capture_output=True, text=True)
    return done.returncode, done.stdout.splitlines()


class CheckIncludesTest(unittest.TestCase):
    def test_names_the_file_the_include_and_the_library_of_each_offence(self):
        code, lines = run(FIXTURE)
        self.assertEqual(code, 1)
        self.assertEqual(lines[:-1], [
            'lib_c/c.cpp: includes "lib_a/a.h" of fixture_a, which fixture_c does not link',
            "engine/core/CMakeLists.txt: fixture_engine links fixture_session: engine/ never "
            "uses a subsystem/ (only app/ sees both)",
        ])

    def test_a_tree_whose_includes_are_linked_passes(self):
        with tempfile.TemporaryDirectory() as scratch:
            tree = linked_tree(scratch)
            append(os.path.join(tree, "lib_c", "CMakeLists.txt"),
                   "target_link_libraries(fixture_c PRIVATE fixture_a)\n")
            self.assertEqual(run(tree), (0, ["check_includes: every include is linked"]))

    def test_only_public_links_pass_on_their_headers(self):
        with tempfile.TemporaryDirectory() as scratch:
            tree = linked_tree(scratch)
            # c links b, and b links a privately: c may not include a's header.
            with open(os.path.join(tree, "lib_b", "CMakeLists.txt"), "w") as cmake:
                cmake.write("orbisnap_library(fixture_b SOURCES b.cpp LIBS PRIVATE fixture_a)\n")
            append(os.path.join(tree, "lib_c", "CMakeLists.txt"),
                   "target_link_libraries(fixture_c PUBLIC fixture_b)\n")
            code, lines = run(tree)
            self.assertEqual(code, 1)
            self.assertIn('lib_c/c.cpp: includes "lib_a/a.h" of fixture_a, which fixture_c does '
                          "not link", lines)


if __name__ == "__main__":
    unittest.main()
