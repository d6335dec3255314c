#!/usr/bin/env python3
"""Tests of include_graph.py on small source trees made for each rule."""

import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import include_graph  # noqa: E402


class IncludeGraph(unittest.TestCase):
    def tree(self, files: dict[str, str]) -> Path:
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        src = Path(folder.name) / "src"
        for name, text in files.items():
            path = src / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        return src

    def problems(self, files: dict[str, str]) -> list[str]:
        return include_graph.build(self.tree(files)).problems

    # A sound tree: modules through public headers, the assembly through
    # anything, sub-namespaces inside their module.
    SOUND = {
        "main.cpp": '#include "lib/run.hpp"\n',
        "lib/run.hpp": "namespace velun_lib {\n}\n",
        "lib/run.cpp": '#include "transfer/downloads.hpp"\n#include "lib/build_config.hpp"\n'
                       "namespace velun_lib::commands {\n}\n",
        "transfer/transfer.hpp": '#include "transfer/downloads.hpp"\n#include "publish/publish.hpp"\n'
                                 "namespace velun_lib::transfer {\n}\n",
        "transfer/downloads.hpp": '#include "assistant/content/content.hpp"\n'
                                  "namespace velun_lib::transfer::detail {\n}\n",
        "publish/publish.hpp": "#include <cerrno>\n#include <openssl/evp.h>\nnamespace velun_lib::publish {\n}\n",
        "assistant/assistant.hpp": '#include "assistant/content/content.hpp"\n',
        "assistant/content/content.hpp": "namespace velun_lib::assistant::content {\n}\n",
    }

    def test_a_sound_tree_passes_and_lists_its_edges(self):
        graph = include_graph.build(self.tree(self.SOUND))
        self.assertEqual(graph.problems, [])
        self.assertEqual(
            sorted(graph.edges),
            [("assistant", "assistant/content"), ("lib", "transfer"), ("main", "lib"),
             ("transfer", "assistant/content"), ("transfer", "publish")])

    def test_each_broken_rule_is_named(self):
        cases = {
            "cycle": ({"publish/publish.hpp": '#include "transfer/transfer.hpp"\n'},
                      "include cycle publish -> transfer -> publish"),
            "module includes lib": ({"publish/publish.hpp": '#include "lib/context.hpp"\n'},
                                    "module publish includes the assembly (lib/context.hpp)"),
            "generated lib header": ({"publish/publish.hpp": '#include "lib/build_config.hpp"\n'},
                                     "module publish includes the assembly (lib/build_config.hpp)"),
            "private header": ({"assistant/assistant.hpp": '#include "transfer/downloads.hpp"\n'},
                               "module assistant includes transfer/downloads.hpp, private to transfer"),
            "namespace elsewhere": ({"publish/publish.hpp": "namespace velun_lib::transfer {\nclass X;\n}\n"},
                                    "namespace velun_lib::transfer belongs in src/transfer/"),
            "assembly namespace in a module": ({"publish/publish.hpp": "namespace velun_lib::commands {\n}\n"},
                                               "namespace velun_lib::commands belongs in the assembly"),
            "flat file": ({"publish.cpp": ""}, "publish.cpp: a source file directly in src/"),
            "no public header": ({"upload_source/identity.hpp": ""},
                                 "module upload_source has no public header upload_source/upload_source.hpp"),
        }
        for name, (change, expected) in cases.items():
            with self.subTest(name):
                problems = self.problems({**self.SOUND, **change})
                self.assertEqual(len(problems), 1, problems)
                self.assertIn(expected, problems[0])

    def test_forbidden_system_headers_bind_every_file_and_are_named_with_their_place(self):
        cases = {
            "fcntl.h": ("publish/publish.cpp",
                        "publish/publish.cpp:2: module publish includes the system header <fcntl.h>"),
            "sys/stat.h": ("transfer/scan.cpp",
                           "transfer/scan.cpp:2: module transfer includes the system header <sys/stat.h>"),
            "glib.h": ("assistant/content/x.cpp",
                       "assistant/content/x.cpp:2: module assistant/content includes the system header <glib.h>"),
            "gio/gio.h": ("lib/platform.cpp", "lib/platform.cpp:2: lib includes the system header <gio/gio.h>"),
            "curl/curl.h": ("testing/main.cpp", "testing/main.cpp:2: testing includes the system header <curl/curl.h>"),
            "webkit2/webkit2.h": ("main.cpp", "main.cpp:2: main includes the system header <webkit2/webkit2.h>"),
        }
        for header, (path, expected) in cases.items():
            with self.subTest(header):
                problems = self.problems({**self.SOUND, path: f"#include <cstdio>\n#include <{header}>\n"})
                self.assertEqual(len(problems), 1, problems)
                self.assertIn(expected, problems[0])

    def test_standard_and_portable_headers_pass(self):
        allowed = "".join(f"#include <{h}>\n" for h in
                          ("cerrno", "csignal", "cstdio", "filesystem", "openssl/evp.h", "sodium.h",
                           "nlohmann/json.hpp", "asio/steady_timer.hpp", "velun_platform/files.hpp"))
        self.assertEqual(self.problems({**self.SOUND, "transfer/io.cpp": allowed}), [])

    def test_a_longer_cycle_is_shown_in_order(self):
        problems = self.problems({
            **self.SOUND,
            "assistant/content/content.hpp": '#include "upload_journal/upload_journal.hpp"\n',
            "upload_journal/upload_journal.hpp": '#include "transfer/transfer.hpp"\n',
        })
        self.assertEqual(len(problems), 1, problems)
        self.assertIn("include cycle assistant/content -> upload_journal -> transfer -> assistant/content",
                      problems[0])


if __name__ == "__main__":
    unittest.main()
