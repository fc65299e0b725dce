#!/usr/bin/env python3
"""Generates Z80 sources that both vurn (with z80.cmd) and `pasmo --bin` assemble.

Usage:
  gen_z80_test.py compare DIR [--loadcmd CMDFILE]
      Writes into DIR:
        z80all_vurn.asm   one line per z80.cmd template and operand value,
                          ending with SAVEBIN "z80all_vurn.bin",START,CODE_END-START
        z80all_pasmo.asm  the same lines without the SAVEBIN (and LOADCMD) line
        z80all_inc.asm    the file that the INCLUDE line reads
        z80all_data.bin   the file that the INCBIN line reads
      Assemble both with DIR as the working directory, e.g.
        vurn z80all_vurn.asm z80.cmd && pasmo --bin z80all_pasmo.asm z80all_pasmo.bin
      and compare z80all_vurn.bin with z80all_pasmo.bin. With --loadcmd, the vurn
      source begins with LOADCMD "CMDFILE" so that it needs no second argument.
  gen_z80_test.py bench [LINES]
      Prints a source of at least LINES lines (default 100000) to standard output.

Sources end their lines with CR LF.
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # keep the source folder clean
sys.path.insert(0, HERE)
import gen_z80cmd  # noqa: E402

# Operand values per kind; relative targets include both ends of the range.
VALUES = {
    "n": ["0", "1", "7FH", "0FFH", "-128", "#5A", "'A'"],
    "p": ["0", "0FEH", "255"],
    "nn": ["0", "1234H", "0FFFFH", "-32768", "START", "CODE_END", "%1010"],
    "d": ["0", "1", "127", "-128", "-1"],
    "e": ["$", "$+129", "$-126", "$+2", "NEAR"],
    "b": ["0", "7", "3"],
}

INC_FILE = "z80all_inc.asm"
DATA_FILE = "z80all_data.bin"
VURN_BIN = "z80all_vurn.bin"

INC_LINES = [" NOP", "INC_LABEL: LD HL,INC_LABEL", " DB 1,2,3"]
DATA_BYTES = bytes(range(0, 256, 17)) + b"\xff\x00"

# Sample lines of the directives (every directive template of z80.cmd).
DIRECTIVES = {
    "ORG nn": [" ORG $+3", " ORG $"],
    "EQU nn": ["VAL16 EQU 1234H", "VAL8: EQU 5AH", "FWD EQU CODE_END-START",
               " LD HL,VAL16", " LD A,VAL8", " LD DE,FWD"],
    'DB "': [" DB 0,1,7FH,80H,0FFH,-1,-128", ' DB "AB",0,"C"', " DB 'x',LOW(1234H),HIGH(1234H)",
             ' DB "Hello, world"'],
    'DEFB "': [" DEFB 1,2,3", " DEFB VAL8+1"],
    'DEFM "': [' DEFM "Text"', ' DEFM "ab",13,10'],
    'DW "': [" DW 0,1234H,0FFFFH,-1,START", " DW CODE_END-START", " DW 'A'"],
    'DEFW "': [" DEFW 5", " DEFW VAL16,FWD"],
    "DS nn": [" DS 3", " DS 0"],
    "DS nn,n": [" DS 2,0AAH", " DS 3,-1"],
    "DEFS nn": [" DEFS 1"],
    "DEFS nn,n": [" DEFS 2,7"],
    "INCLUDE \x7f": [' INCLUDE "%s"' % INC_FILE],
    "INCBIN \x7f": [' INCBIN "%s"' % DATA_FILE],
    # written by the generator itself, for vurn only
    "SAVEBIN \x7f,nn,mm": [],
    "LOADCMD \x7f": [],
}


def operand_lines(record):
    """Source lines for one instruction record, cycling through operand values."""
    if not record.kinds:
        return [" " + record.pattern]
    count = max(len(VALUES[k]) for k in record.kinds)
    lines = []
    for i in range(count):
        text = record.pattern
        for k in record.kinds:
            values = VALUES[k]
            text = text.replace("{%s}" % k, values[i % len(values)], 1)
        lines.append(" " + text.replace("+-", "-"))
    return lines


def instruction_lines(records):
    """Lines for every instruction record, with NEAR a label near each jump."""
    lines = []
    for r in records:
        if r.is_directive or r.is_macro:
            continue
        body = operand_lines(r)
        if "e" in r.kinds:
            lines.append("NEAR%d:" % len(lines))
            body = [b.replace("NEAR", "NEAR%d" % (len(lines) - 1)) for b in body]
        lines.extend(body)
    return lines


def directive_lines(records):
    lines = []
    for r in records:
        if not r.is_directive:
            continue
        if r.template not in DIRECTIVES:
            raise SystemExit("gen_z80_test: no sample for directive %r" % r.template)
        lines.extend(DIRECTIVES[r.template])
    return lines


def compare_source(records):
    return ([" ORG 8000H", "START:"] + instruction_lines(records)
            + directive_lines(records) + ["CODE_END:"])


def write_text(path, lines):
    with open(path, "wb") as f:
        f.write(("\r\n".join(lines) + "\r\n").encode("latin-1"))


def write_compare(directory, loadcmd=None):
    records = gen_z80cmd.read_table(gen_z80cmd.DEFAULT_TABLE)
    body = compare_source(records)
    os.makedirs(directory, exist_ok=True)
    write_text(os.path.join(directory, "z80all_pasmo.asm"), body)
    head = ['LOADCMD "%s"' % loadcmd] if loadcmd else []
    tail = [' SAVEBIN "%s",START,CODE_END-START' % VURN_BIN]
    write_text(os.path.join(directory, "z80all_vurn.asm"), head + body + tail)
    write_text(os.path.join(directory, INC_FILE), INC_LINES)
    with open(os.path.join(directory, DATA_FILE), "wb") as f:
        f.write(DATA_BYTES)


def bench_source(minimum):
    """A long source: the instruction lines again and again, code blocks of
    limited size with their own labels and forward references."""
    records = gen_z80cmd.read_table(gen_z80cmd.DEFAULT_TABLE)
    body = [l for l in instruction_lines(records) if "CODE_END" not in l]
    out = [" ORG 8000H", "START:"]
    block = 0
    while len(out) < minimum:
        out.append(" ORG 8000H")
        out.append("B%d:" % block)
        out.append(" JP B%dEND" % block)
        for l in body:
            if l.startswith("NEAR"):
                l = "B%d%s" % (block, l)
            elif "NEAR" in l:
                l = l.replace("NEAR", "B%dNEAR" % block)
            out.append(l)
        out.append("B%dEND: JP B%d" % (block, block))
        block += 1
    out.append("CODE_END:")
    return out


def main(argv):
    if len(argv) >= 2 and argv[0] == "compare":
        loadcmd = None
        if len(argv) == 4 and argv[2] == "--loadcmd":
            loadcmd = argv[3]
        elif len(argv) != 2:
            sys.stderr.write(__doc__)
            return 2
        write_compare(argv[1], loadcmd)
        return 0
    if argv and argv[0] == "bench" and len(argv) <= 2:
        lines = int(argv[1]) if len(argv) == 2 else 100000
        sys.stdout.buffer.write(("\r\n".join(bench_source(lines)) + "\r\n").encode("latin-1"))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
