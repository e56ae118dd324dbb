#!/usr/bin/python3
"""DescribeMachine's check of a value block against its parameter list, through the compiler: the
blocks of value_blocks.cpp that match their lists compile, and each that does not fails with the
message that names its fault.

    compile_test.py SOURCE_ROOT COMPILER [FLAG...]
"""

import pathlib
import subprocess
import sys
import unittest

ROOT = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else None
COMPILER = sys.argv[2:]
FIXTURE = pathlib.Path(__file__).with_name("value_blocks.cpp")

TYPES = "the value block's fields are not, in order, those of the parameter list"
FAULTS = {
    "WORD_AT_AN_EVEN_OFFSET": "a field of the value block does not start where the host writes it",
    "FIELDS_SWAPPED": TYPES,
    "WORD_FOR_A_BYTE": TYPES,
    "SIGNED_WORD": TYPES,
    "EXTRA_FIELD": "the value block has more fields than the parameter list",
}


def compile_case(case):
    command = COMPILER + ["-std=c++20", "-fsyntax-only", f"-I{ROOT}", f"-D{case}", str(FIXTURE)]
    return subprocess.run(command, capture_output=True, text=True, timeout=120)


class ValueBlockLayout(unittest.TestCase):
    def test_matching_blocks_compile(self):
        result = compile_case("MATCHING")
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_each_fault_fails_with_its_message(self):
        for case, message in FAULTS.items():
            with self.subTest(case):
                result = compile_case(case)
                self.assertNotEqual(result.returncode, 0, "compiled")
                self.assertIn(message, result.stderr)
                # Only the fault's own message, not the checks that follow it.
                others = set(FAULTS.values()) - {message}
                self.assertFalse([m for m in others if m in result.stderr], result.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
