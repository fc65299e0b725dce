#!/usr/bin/env python3
"""Generates Z80 sources that both vurn (with z80.cmd) and `pasmo --bin` assemble.

Usage:
  gen_z80_test.py compare DIR [--loadcmd CMDFILE]
      Writes into DIR:
        z80all_vurn.asm   one line per z80.cmd template and operand value,
                          then every file output, include and emulator directive, ending
                          with SAVEBIN "z80all_vurn.bin",START,CODE_END-START
        z80all_pasmo.asm  the same lines without those (and the LOADCMD) lines
        z80all_inc.asm    the file that the INCLUDE line reads
        z80all_data.bin   the file that the INCBIN line reads
        z80all_data.hob, z80all_data.trd
                          the Hobeta file and the TR-DOS image that INCHOB and
                          INCTRD read
      Assemble both with DIR as the working directory, e.g.
        vurn z80all_vurn.asm z80.cmd && pasmo --bin z80all_pasmo.asm z80all_pasmo.bin
      and compare z80all_vurn.bin with z80all_pasmo.bin. With --loadcmd, the vurn
      source begins with LOADCMD "CMDFILE" so that it needs no second argument.
  gen_z80_test.py bench [LINES]
      Prints a source of at least LINES lines (default 100000) to standard output.
  gen_z80_test.py program [LINES [SEED]]
      Prints a source of at least LINES lines (default 60000) of another mix, as a
      program is written: comments, equates and expressions, labels with code on
      their line, loops and calls, tables and strings (pseudo-random, fixed by SEED).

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
    # file outputs and includes: the lines of VURN_OUTPUT_LINES, after CODE_END
    "CHARSET \x7f": [],
    "INCHOB \x7f": [],
    "INCTRD \x7f,\x7f": [],
    "SAVEHEX \x7f,nn,mm": [],
    "SAVEHEX \x7f,nn,mm,n": [],
    "EMPTYTAP \x7f": [],
    "SAVETAP \x7f,\x7f,nn,mm": [],
    "SAVETAP \x7f,n,nn,mm": [],
    "EMPTYTRD \x7f": [],
    "SAVETRD \x7f,\x7f,nn,mm": [],
    "ADDTRD \x7f,\x7f,nn,mm": [],
    "DUMPIMAGE \x7f,\x7f": [],
    # the emulator: the lines of VURN_EMULATOR_LINES, after CODE_END
    "LET \x7f,nn": [],
    "GETMEM nn,m,mm,x": [],
    "PUTMEM nn,mm,m,x": [],
    "POKE nn,m,mm": [],
    "POKE nn,m,mm,x": [],
    "POKEIMG nn,mm,x": [],
    "PEEK \x7f,nn,m,x": [],
    "PEEKIMG \x7f,nn,x": [],
    "RUN": [],
    "RUN nn": [],
    "KEYS \x7f": [],
    "LOADDISK \x7f,nn": [],
}

HOB_FILE = "z80all_data.hob"
TRD_FILE = "z80all_data.trd"

# vurn only: every output and include directive once, behind the compared code.
VURN_OUTPUT_LINES = [
    ' SAVEHEX "z80all_vurn.hex",START,CODE_END-START',
    ' SAVEHEX "z80all_vurn8.hex",START,CODE_END-START,8',
    ' EMPTYTAP "z80all_vurn.tap"',
    ' SAVETAP "z80all_vurn.tap","CODE.B",START,CODE_END-START',
    ' SAVETAP "z80all_vurn.tap",255,START,16',
    ' EMPTYTRD "z80all_vurn.trd"',
    ' SAVETRD "z80all_vurn.trd","CODE.C",START,CODE_END-START',
    ' ADDTRD "z80all_vurn.trd","CODE.C",START,256',
    ' DUMPIMAGE "z80all_vurn.img","z80all_vurn.map"',
    ' INCHOB "%s"' % HOB_FILE,
    ' INCTRD "%s","DATA.C"' % TRD_FILE,
    ' CHARSET "%s"' % DATA_FILE,
]

# vurn only: every emulator directive once; their bytes land outside START..CODE_END,
# and the run stops at once (the break address is the PC).
VURN_EMULATOR_LINES = [
    ' PUTMEM START,START,10H,4', ' GETMEM START,10H,0F000H,4',
    ' POKE 0F100H,10H,0C9H', ' POKE 0F101H,10H,1234H,2', ' POKEIMG 0F200H,5678H,2',
    ' PEEK "EMU_PEEK",0F101H,10H,2', ' PEEKIMG "EMU_IMAGE",0F200H,2',
    ' KEYS "###"', ' KEYS ":5#e"', ' LOADDISK "%s",1' % TRD_FILE,
    ' LET "$ZX.R.PC",0F100H', ' LET "$ZX.R.BREAK",0F100H', ' RUN', ' RUN 0',
]


def hobeta_file(name9, start, data):
    """A Hobeta file: 17-byte header (name, start, length, sectors, checksum), then the data."""
    head = name9 + bytes([start & 0xFF, start >> 8, len(data) & 0xFF, len(data) >> 8, 0,
                          (len(data) + 255) // 256])
    check = sum(b + k for k, b in enumerate(head)) & 0xFF
    return head + bytes([check, 0]) + data


def trd_image(name9, start, data):
    """A 640 KB TR-DOS image holding one file."""
    sectors = (len(data) + 255) // 256
    image = bytearray(2560 * 256)
    image[0:16] = name9 + bytes([start & 0xFF, start >> 8, len(data) & 0xFF, len(data) >> 8,
                                 sectors, 0, 1])
    system = 8 * 256
    free = 2544 - sectors
    image[system + 0xE1:system + 0xE8] = bytes([sectors & 15, 1 + sectors // 16, 0x16, 1,
                                                free & 0xFF, free >> 8, 0x10])
    image[system + 0xF5:system + 0xFD] = b"DATA    "
    image[16 * 256:16 * 256 + len(data)] = data
    return bytes(image)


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
    tail = (VURN_OUTPUT_LINES + VURN_EMULATOR_LINES
            + [' SAVEBIN "%s",START,CODE_END-START' % VURN_BIN])
    write_text(os.path.join(directory, "z80all_vurn.asm"), head + body + tail)
    write_text(os.path.join(directory, INC_FILE), INC_LINES)
    with open(os.path.join(directory, DATA_FILE), "wb") as f:
        f.write(DATA_BYTES)
    with open(os.path.join(directory, HOB_FILE), "wb") as f:
        f.write(hobeta_file(b"DATA    C", 0x8000, DATA_BYTES))
    with open(os.path.join(directory, TRD_FILE), "wb") as f:
        f.write(trd_image(b"DATA    C", 0x8000, DATA_BYTES))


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


def program_source(minimum, seed=1):
    """A long source shaped like a program: routines with comments, equates,
    expressions, local loops, forward calls, tables and strings."""
    import random
    rnd = random.Random(seed)
    regs = ["A", "B", "C", "D", "E", "H", "L"]
    pairs = ["BC", "DE", "HL"]
    conds = ["NZ", "Z", "NC", "C"]
    out = ["; generated program source", "", "SCREEN EQU 4000H", "ATTRS EQU SCREEN+1800H",
           "WIDTH EQU 32", " ORG 8000H", "START:"]
    routine = 0
    while len(out) < minimum:
        r = "R%d" % routine
        nxt = "R%d" % (routine + 1)
        if routine % 40 == 0:
            out.append(" ORG 8000H")
        out.append("")
        out.append("; ---- routine %d: %s ----" % (routine, rnd.choice(
            ["clears a block", "copies a table", "sums bytes", "draws a row", "waits"])))
        out.append("%s_SIZE EQU %d" % (r, rnd.randint(1, 200)))
        out.append("%s_BASE EQU ATTRS+%s_SIZE*2" % (r, r))
        out.append("%s: PUSH HL" % r)
        out.append(" LD HL,%s_BASE+%d" % (r, rnd.randint(0, 99)))
        out.append(" LD B,%s_SIZE" % r)
        out.append("%s_LOOP: LD A,(HL)  ; next byte" % r)
        for _ in range(rnd.randint(4, 14)):
            k = rnd.randint(0, 11)
            if k == 0:
                out.append(" LD %s,%s" % (rnd.choice(regs), rnd.choice(regs)))
            elif k == 1:
                out.append(" ADD A,%d" % rnd.randint(0, 255))
            elif k == 2:
                out.append(" LD (IX+%d),%s ; field" % (rnd.randint(0, 127), rnd.choice(regs)))
            elif k == 3:
                out.append(" LD %s,(IY-%d)" % (rnd.choice(regs), rnd.randint(1, 128)))
            elif k == 4:
                out.append(" AND 0%02XH" % rnd.randint(0, 255))
            elif k == 5:
                out.append(" INC %s" % rnd.choice(pairs))
            elif k == 6:
                out.append(" LD DE,%s_TABLE+%d*WIDTH" % (r, rnd.randint(0, 7)))
            elif k == 7:
                out.append(" JR %s,%s_SKIP" % (rnd.choice(conds), r))
            elif k == 8:
                out.append(" CALL %s" % nxt)
            elif k == 9:
                out.append(" SET %d,(HL)" % rnd.randint(0, 7))
            elif k == 10:
                out.append("\tOR\t%s\t; tab separated" % rnd.choice(regs))
            else:
                out.append(" LD (%s_VAR),%s" % (r, rnd.choice(["A", "HL", "DE", "BC"])))
        out.append("%s_SKIP: INC HL" % r)
        out.append(" DJNZ %s_LOOP" % r)
        out.append(" POP HL")
        out.append(" RET")
        out.append("%s_VAR: DW 0" % r)
        out.append("%s_TABLE: DB %s" % (r, ",".join(str(rnd.randint(0, 255)) for _ in range(8))))
        out.append(' DB "routine %d",0' % routine)
        out.append(" DW %s,%s_LOOP,%s_TABLE" % (r, r, r))
        routine += 1
    out.append("R%d: RET" % routine)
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
    if argv and argv[0] == "program" and len(argv) <= 3:
        lines = int(argv[1]) if len(argv) >= 2 else 60000
        seed = int(argv[2]) if len(argv) == 3 else 1
        sys.stdout.buffer.write(("\r\n".join(program_source(lines, seed)) + "\r\n").encode("latin-1"))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
