#!/usr/bin/env python3
"""Tests of z80.cmd, its generator and the comparison-source generator.

Run one case: python3 -m unittest test_isa.IsaTest.test_matches_pasmo
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # keep the source folder clean
sys.path.insert(0, HERE)
import bytecode_ops  # noqa: E402
import gen_z80cmd  # noqa: E402
import gen_z80_test  # noqa: E402
import z80cmd_model  # noqa: E402

CMD_FILE = os.path.join(HERE, "z80.cmd")
README = os.path.join(HERE, "README-z80cmd.md")
PHASE_WORD = {"kMatch": "match", "kAction": "action", "kBoth": "both"}


def operation_users(records):
    """Operation number -> the directives (and "instructions") whose programs use it."""
    users = {}
    for r in records:
        if r.is_macro:
            continue
        for number in gen_z80cmd.program_operations(r.program):
            users.setdefault(number, set()).add(r.mnemonic if r.is_directive else "instructions")
    return users


def readme_operations():
    """Rows (number, name, phase, used by) of the README's table of bytecode operations."""
    with open(README, encoding="utf-8") as f:
        text = f.read()
    section = text.split("## Bytecode operations", 1)[1].split("\n## ", 1)[0]
    rows = []
    for line in section.splitlines():
        cells = [c.strip() for c in line.strip("|").split("|")]
        if len(cells) == 5 and cells[0].isdigit():
            users = [u.strip().strip("`") for u in cells[4].split(",")]
            rows.append((int(cells[0]), cells[1].strip("`"), cells[2], users))
    return rows


class IsaTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cmd = z80cmd_model.CommandFile(CMD_FILE)

    def test_file_is_current(self):
        with open(CMD_FILE, "rb") as f:
            shipped = f.read()
        fresh = gen_z80cmd.render(gen_z80cmd.read_table(gen_z80cmd.DEFAULT_TABLE))
        self.assertEqual(shipped, fresh, "z80.cmd is out of date: run gen_z80cmd.py z80.cmd")

    def test_line_ends_are_cr_lf(self):
        with open(CMD_FILE, "rb") as f:
            data = f.read()
        self.assertTrue(data.endswith(b"\r\n"))
        self.assertEqual(data.count(b"\n"), data.count(b"\r\n"))
        self.assertEqual(data.count(b"\r"), data.count(b"\r\n"))
        self.assertTrue(all(len(l) <= 255 for l in data.split(b"\r\n")))

    def test_option_line(self):
        # options 2 to 5 and 7 (DUP/EDUP) on, everything else off
        self.assertEqual(self.cmd.options[1:12], "01111010000")

    def test_command_macros(self):
        self.assertEqual(self.cmd.macros, [["MACRO", [" .@.0"]], ["ENDM", [" .."]],
                                           ["REPT", [" .@.0"]], ["ENDR", [" .."]],
                                           ["DISP", [" PHASE @.0,$$"]], ["ENT", [" PHASE $$,$$"]],
                                           ["ENDLOCAL", [' LOCAL "..."']]])

    def test_every_record_has_encoding_or_program(self):
        for t, fields, program, length in self.cmd.records:
            name = bytes(t).decode("latin-1")
            self.assertTrue(fields or program, name)
            if fields:
                self.assertTrue(1 <= length <= 4, name)

    def test_range_checks_and_known_encodings(self):
        self.assertEqual(z80cmd_model.check_lines(self.cmd), [])

    def test_matches_pasmo(self):
        self.assertEqual(z80cmd_model.check_against_pasmo(self.cmd), [])

    def test_every_template_in_comparison_source(self):
        records = gen_z80cmd.read_table(gen_z80cmd.DEFAULT_TABLE)
        work = tempfile.mkdtemp(prefix="isa_cover_")
        try:
            gen_z80_test.write_compare(work, loadcmd="z80.cmd")
            asm = z80cmd_model.Assembler(self.cmd, work)
            with open(os.path.join(work, "z80all_vurn.asm"), "rb") as f:
                lines = f.read().decode("latin-1").split("\r\n")
        finally:
            shutil.rmtree(work)
        self.assertEqual(lines[0], 'LOADCMD "z80.cmd"')
        self.assertTrue(lines[-2].startswith(' SAVEBIN "z80all_vurn.bin",'))
        used = set()
        asm.labels = {"START": 0x8000, "CODE_END": 0x9000, "VAL16": 1, "VAL8": 1, "FWD": 1}
        for raw in lines:
            line = asm.normalise(raw)
            if not line:
                continue
            word = re.split(r"[ (]", line)[0]
            if asm.find_command(word) == len(self.cmd.records):
                line = line[len(line.split(" ")[0]) + 1:]
                if not line:
                    continue
            mnemonic, _, operands = line.partition(" ")
            asm.cur = 0x8000
            prepared = [ord(c) for c in mnemonic] + (
                [0x20] + asm.prepare(operands) if operands else [])
            accepted, _ = asm.match(asm.find_command(mnemonic), prepared)
            if accepted is not None:
                used.add(accepted)
        missing = [r.template for k, r in enumerate(records) if k not in used and not r.is_macro]
        self.assertEqual(missing, [])

    def assert_generated_source_accepted(self, kind, min_lines):
        """gen_z80_test.py KIND writes at least MIN_LINES lines, and pasmo assembles them."""
        r = subprocess.run([sys.executable, os.path.join(HERE, "gen_z80_test.py"), kind],
                           capture_output=True, check=True)
        self.assertGreaterEqual(r.stdout.count(b"\r\n"), min_lines)
        work = tempfile.mkdtemp(prefix="isa_%s_" % kind)
        try:
            with open(os.path.join(work, kind + ".asm"), "wb") as f:
                f.write(r.stdout)
            self.assertEqual(z80cmd_model.run_pasmo(work, kind + ".asm", kind + ".bin"), [])
        finally:
            shutil.rmtree(work)

    def test_bench_source_has_100000_lines_and_pasmo_accepts_it(self):
        self.assert_generated_source_accepted("bench", 100000)

    def test_program_source_has_60000_lines_and_pasmo_accepts_it(self):
        self.assert_generated_source_accepted("program", 60000)

    def test_generator_uses_every_operation(self):
        users = operation_users(gen_z80cmd.read_table(gen_z80cmd.DEFAULT_TABLE))
        table = {o.number for o in bytecode_ops.OPS if o.name != "kEnd"}
        self.assertEqual(sorted(table - set(users)), [], "operations no record uses")
        self.assertEqual(sorted(set(users) - table), [], "numbers the table does not have")

    def test_model_runs_every_operation(self):
        cases = [("kMatch", z80cmd_model.MATCH, z80cmd_model.MATCH_SKIPPED),
                 ("kAction", z80cmd_model.ACTION, z80cmd_model.ACTION_SKIPPED)]
        for phase, run, skipped in cases:
            with self.subTest(phase=phase):
                self.assertEqual(set(run) & skipped, set())
                self.assertEqual(sorted(set(run) | skipped), sorted(bytecode_ops.numbers(phase)))

    def test_readme_lists_every_operation(self):
        rows = readme_operations()
        self.assertEqual([(n, name, phase) for n, name, phase, _ in rows],
                         [(o.number, o.name, PHASE_WORD[o.phase])
                          for o in bytecode_ops.OPS if o.name != "kEnd"])
        users = operation_users(gen_z80cmd.read_table(gen_z80cmd.DEFAULT_TABLE))
        for number, name, _, named in rows:
            with self.subTest(operation=name):
                self.assertTrue(named and all(named))
                self.assertEqual(set(named) - users.get(number, set()), set(),
                                 "README names users whose programs do not use %d" % number)

    def test_table_errors_are_reported(self):
        work = tempfile.mkdtemp(prefix="isa_table_")
        try:
            cases = [
                ("LD <zz>,n => 06 n\n", "unknown set"),
                ("set r B=0\nLD <r>,n => 06+q n\n", "unknown name"),
                ("NOP 00\n", "without '=>'"),
                ("set r B=0\nLD <r>,n => 06+8*r n\nLD B,n => 06 n\n", "defined twice"),
                ("dir ORG nn | 32:nn\n", "template | encoding | program"),
                ("mac ENDM\n", "name | body line"),
                ("dir ORG nn | | 19:nn\n", "unknown bytecode operation"),
                ("dir ORG nn | | 0:nn\n", "unknown bytecode operation"),
            ]
            for text, message in cases:
                path = os.path.join(work, "t.txt")
                with open(path, "w") as f:
                    f.write(text)
                with self.assertRaises(gen_z80cmd.TableError) as e:
                    gen_z80cmd.read_table(path)
                self.assertIn(message, str(e.exception))
        finally:
            shutil.rmtree(work)


if __name__ == "__main__":
    unittest.main()
