"""The include check over a small project configured with the engine's own
CMake helpers: it passes on a tree whose includes follow the links and fails,
naming the line, on a planted include of a library that is not linked. Run by
ctest: LayerCheckTests.py <check-layers.py> <repository root> <cmake> <generator> <c++ compiler>
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

CHECK, ROOT, CMAKE, GENERATOR, CXX = sys.argv[1:6]

# Low <- Mid <- High <- Game, and a test program of Low alone.
FILES = {
    "CMakeLists.txt": """cmake_minimum_required(VERSION 3.25)
project(LayerFixture LANGUAGES CXX)
include(${ZARVO_ROOT}/cmake/Zarvo.cmake)
include(${ZARVO_ROOT}/cmake/ZarvoLayers.cmake)
foreach(dir Runtime/Low Runtime/Mid Runtime/High Player Tests/Low)
  add_subdirectory(${dir})
endforeach()
zarvo_write_layers(${PROJECT_BINARY_DIR}/Layers.json)
""",
    "Runtime/Low/CMakeLists.txt": "zarvo_add_library(Low)\n",
    "Runtime/Low/Low.h": "#pragma once\nint Low();\n",
    "Runtime/Low/Low.cpp": '#include "Runtime/Low/Low.h"\n\nint Low() { return 1; }\n',
    "Runtime/Mid/CMakeLists.txt": "zarvo_add_library(Mid DEPS Low)\n",
    "Runtime/Mid/Mid.h": '#pragma once\n#include "Runtime/Low/Low.h"\nint Mid();\n',
    "Runtime/Mid/Mid.cpp": '#include "Runtime/Mid/Mid.h"\n#include <vector>\n\nint Mid() { return Low(); }\n',
    "Runtime/High/CMakeLists.txt": "zarvo_add_library(High DEPS Mid)\n",
    "Runtime/High/High.h": "#pragma once\nint High();\n",
    # Low only through Mid's public link; a header the build writes is no one's.
    "Runtime/High/High.cpp": '#include "Runtime/High/High.h"\n#include "Runtime/Low/Low.h"\n'
                             '#include "HighGenerated.h"\n\nint High() { return Low(); }\n',
    "Player/CMakeLists.txt": "add_executable(Game main.cpp)\nzarvo_link_engine(Game High)\n",
    "Player/main.cpp": '#include "Runtime/High/High.h"\n\nint main() { return High(); }\n',
    "Tests/Low/CMakeLists.txt": "add_executable(LowTests LowTests.cpp)\nzarvo_link_engine(LowTests Low)\n",
    # A program's helper header is listed by no target: it is checked as part
    # of the program that includes it.
    "Tests/Low/LowHelper.h": '#pragma once\n#include "Runtime/Low/Low.h"\n',
    "Tests/Low/LowTests.cpp": '#include "Tests/Low/LowHelper.h"\n\nint main() { return Low(); }\n',
    # A guide of a library: its head's Links line is written from CMake.
    "docs/Mid.md": "# Mid (`Runtime/Mid`)\n\nWhat it does.\n\n- **Links** (written from CMake): stale\n\n## More\n",
    "docs/ARCHITECTURE.md": "# Architecture\n\n"
                            "<!-- layer table: written by scripts/check-layers.py --write-table from the CMake links -->\n"
                            "<!-- end of layer table -->\n\nThe rest.\n",
}


class LayerCheck(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.repo = os.path.join(cls.folder.name, "repo")
        cls.build = os.path.join(cls.folder.name, "build")
        for path, text in FILES.items():
            cls.write_file(path, text)
        cls.configure()
        result = cls.check("--write-table")
        assert result.returncode == 0, result.stdout + result.stderr

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    @classmethod
    def write_file(cls, path, text):
        full = os.path.join(cls.repo, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)

    @classmethod
    def configure(cls):
        result = subprocess.run([CMAKE, "-S", cls.repo, "-B", cls.build, "-G", GENERATOR,
                                 f"-DCMAKE_CXX_COMPILER={CXX}", f"-DZARVO_ROOT={ROOT}"],
                                capture_output=True, text=True)
        assert result.returncode == 0, result.stdout + result.stderr

    @classmethod
    def check(cls, *extra):
        return subprocess.run([sys.executable, CHECK, "--repo", cls.repo, *extra, cls.build],
                              capture_output=True, text=True)

    def change(self, path, text, configure=False):
        """Writes the file for one test and restores it afterwards."""
        with open(os.path.join(self.repo, path)) as f:
            old = f.read()
        self.write_file(path, text)
        if configure:
            self.configure()

        def restore():
            self.write_file(path, old)
            if configure:
                self.configure()
        self.addCleanup(restore)

    def assertPasses(self):
        result = self.check()
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("follow the links", result.stdout)

    def assertFails(self, *expected):
        result = self.check()
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        for text in expected:
            self.assertIn(text, result.stdout)
        return result.stdout

    def test_includes_that_follow_the_links_pass(self):
        self.assertPasses()

    def test_an_include_of_a_library_not_linked_fails_naming_its_line(self):
        cases = [
            # (file, its planted text, what the check says)
            ("Runtime/Low/Low.cpp", '#include "Runtime/Low/Low.h"\n#include "Runtime/High/High.h"\n',
             "Runtime/Low/Low.cpp:2: Low includes Runtime/High/High.h of High, which it does not link "
             "(it links no library of the project)"),
            # Through a relative spelling, in a header of the library itself.
            ("Runtime/Mid/Mid.h", '#pragma once\n#include "../High/High.h"\n',
             "Runtime/Mid/Mid.h:2: Mid includes Runtime/High/High.h of High, which it does not link (it links Low)"),
            # In a program's helper header, seen from the program that includes it.
            ("Tests/Low/LowHelper.h", '#pragma once\n  #  include "Runtime/Mid/Mid.h"\n',
             "Tests/Low/LowHelper.h:2: LowTests includes Runtime/Mid/Mid.h of Mid, which it does not link"),
        ]
        for path, text, expected in cases:
            with self.subTest(path=path):
                with open(os.path.join(self.repo, path)) as f:
                    old = f.read()
                self.write_file(path, text)
                try:
                    self.assertFails(expected, "1 fault", "needs a link to that library")
                finally:
                    self.write_file(path, old)
        self.assertPasses()

    def test_an_include_in_a_comment_or_of_a_system_header_is_no_fault(self):
        self.change("Runtime/Low/Low.cpp", '#include "Runtime/Low/Low.h"\n// #include "Runtime/High/High.h"\n'
                                           '#include "vector"\n#include <Runtime/High/High.h>\n')
        self.assertPasses()

    def test_an_allowance_lets_its_one_line_through_and_fails_once_the_line_is_gone(self):
        self.change("Runtime/Low/CMakeLists.txt",
                    "zarvo_add_library(Low)\n"
                    "zarvo_allow_includes(Low Runtime/Low/Low.cpp Runtime/High/High.h)\n", configure=True)
        self.assertFails("Runtime/Low/CMakeLists.txt: zarvo_allow_includes(Low Runtime/Low/Low.cpp "
                         "Runtime/High/High.h) allows an include that is not there any more")
        self.change("Runtime/Low/Low.cpp", '#include "Runtime/Low/Low.h"\n#include "Runtime/High/High.h"\n')
        self.assertPasses()
        # Only that line: the same include elsewhere in the library still fails.
        self.change("Runtime/Low/Low.h", '#pragma once\n#include "Runtime/High/High.h"\n')
        self.assertFails("Runtime/Low/Low.h:2: Low includes Runtime/High/High.h of High")

    def test_links_that_form_a_cycle_fail(self):
        # Linked from another folder: CMake marks such links, and the check reads through the marks.
        self.change("Runtime/High/CMakeLists.txt",
                    "zarvo_add_library(High DEPS Mid)\nzarvo_whole_archive(up High)\n"
                    "target_link_libraries(Low PUBLIC ${up})\n", configure=True)
        self.assertFails("the links form a cycle: High -> Mid -> Low -> High")

    def test_the_layer_table_follows_the_links_and_a_stale_one_fails(self):
        with open(os.path.join(self.repo, "docs/ARCHITECTURE.md")) as f:
            doc = f.read()
        self.assertIn("| 3 | Game (program) | `Player` | High | - |\n"
                      "| 2 | High | `Runtime/High` | Mid | - |\n"
                      "| 1 | Mid | `Runtime/Mid` | Low | - |\n"
                      "| 0 | Low | `Runtime/Low` | - | - |\n<!-- end of layer table -->\n\nThe rest.\n", doc)
        self.assertNotIn("LowTests", doc)  # tests are not layers of the product
        self.addCleanup(lambda: self.check("--write-table"))  # after the links are restored
        self.change("Runtime/High/CMakeLists.txt", "zarvo_add_library(High DEPS Mid Low)\n", configure=True)
        self.assertFails("docs/ARCHITECTURE.md: the layer table differs from the CMake links; rewrite it with "
                         f"scripts/check-layers.py --write-table {self.build}")
        self.assertEqual(self.check("--write-table").returncode, 0)
        self.assertPasses()
        with open(os.path.join(self.repo, "docs/ARCHITECTURE.md")) as f:
            self.assertIn("| 2 | High | `Runtime/High` | Mid, Low | - |\n", f.read())

    def test_a_guide_says_what_its_library_links_in_one_line_of_its_head(self):
        with open(os.path.join(self.repo, "docs/Mid.md")) as f:
            self.assertEqual(f.read(), "# Mid (`Runtime/Mid`)\n\nWhat it does.\n\n"
                                       "- **Links** (written from CMake): `Mid` links Low.\n\n## More\n")
        self.change("docs/Mid.md", "# Mid (`Runtime/Mid`)\n\n- **Links** (written from CMake): `Mid` links nothing.\n")
        self.assertFails("docs/Mid.md:3: the Links line differs from the CMake links")
        self.change("docs/Mid.md", "# Mid (`Runtime/Mid`)\n\nNo head.\n")
        self.assertFails("docs/Mid.md: a guide of a library has one line starting '- **Links**' in its head (it has 0)")

    def test_a_build_folder_without_the_map_is_a_clear_error(self):
        empty = os.path.join(self.folder.name, "empty")
        os.makedirs(empty, exist_ok=True)
        result = subprocess.run([sys.executable, CHECK, "--repo", self.repo, empty], capture_output=True, text=True)
        self.assertEqual(result.returncode, 2)
        self.assertIn("Layers.json", result.stderr)
        self.assertIn("configure the build folder first", result.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
