#!/usr/bin/env python3
"""Writes z80.cmd, vurn's Z80 instruction set, from the form table z80_table.txt.

Usage: gen_z80cmd.py [TABLE] OUTPUT     write the command-instructions file
       gen_z80cmd.py --check [TABLE] FILE  exit 1 when FILE differs from a fresh one

The output ends its lines with CR LF, which vurn's line reader needs.
"""

import itertools
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # keep the source folder clean
sys.path.insert(0, HERE)
from bytecode_ops import BY_NUMBER, OP  # noqa: E402

DEFAULT_TABLE = os.path.join(HERE, "z80_table.txt")

QUOTED_OPERAND = "\x7f"

# Option line: options 2, 3, 4 (single quotes, LOW/HIGH, local labels) as the
# default, plus option 5 = '1' so that #FF and %101 are hex and binary numbers,
# and option 7 = '1' so that DUP n ... EDUP is a repeat block.
# The text is read from its right end: its last character is option 1.
CFG_OPTIONS = {2: "1", 3: "1", 4: "1", 5: "1", 7: "1"}

# operand kind -> command-file placeholder
PLACEHOLDER = {"n": "n", "p": "n", "nn": "nn", "d": "s", "e": "x", "b": "m"}

# operand kind -> range test (bytecode words); H, L are scratch variables
CHECKS = {
    "n": ["7:L.-129", "7:H.256", "2:n.L", "1:n.H"],
    "p": ["9:n"],
    "nn": ["7:L.-32769", "7:H.65536", "2:nn.L", "1:nn.H"],
    "d": ["8:s"],
    "e": ["6:x", "8:x"],
    "b": ["16:m"],
}

KIND_WORDS = ("nn", "n", "p", "d", "e", "b")
SLOT = re.compile(r"<([a-z]+?)(\d*)>")
KIND = re.compile(r"(?<![A-Za-z])(nn|n|p|d|e|b)(?![A-Za-z])")


class TableError(Exception):
    pass


class Record:
    """One command record: template, encoding and program in command-file text."""

    def __init__(self, template, encoding, program, pattern=None, kinds=None):
        self.template = template    # template line as written into z80.cmd
        self.encoding = encoding    # encoding line without its leading blank, or ""
        self.program = program      # bytecode words without the '>', or ""
        self.pattern = pattern      # source form with {kind} slots (instructions only)
        self.kinds = kinds or []    # operand kinds in template order

    @property
    def mnemonic(self):
        return self.template.split(" ", 1)[0]

    @property
    def is_directive(self):
        return self.pattern is None

    is_macro = False


class Macro:
    """A command macro: a name pattern and its body lines."""

    is_macro = True
    is_directive = False

    def __init__(self, name, body):
        self.template = name
        self.body = body

    @property
    def mnemonic(self):
        return self.template.split(" ", 1)[0]

    def lines(self):
        # Body lines start with a blank: the command-file compiler ends a macro at a
        # line that begins with "..", and the line assembler drops leading blanks.
        return ["." + self.template] + [" " + b for b in self.body] + [".."]


def hex_expr(text, env):
    """Value of a byte expression: hex numbers, set names, + and *."""
    def word(m):
        w = m.group(0)
        if w[0].islower():
            if w not in env:
                raise TableError("unknown name %r in %r" % (w, text))
            return str(env[w])
        return str(int(w, 16))
    py = re.sub(r"[A-Za-z0-9]+", word, text)
    if not re.fullmatch(r"[0-9+*]+", py):
        raise TableError("bad byte expression %r" % text)
    value = eval(py)  # digits, + and * only
    if not 0 <= value <= 255:
        raise TableError("byte expression %r gives %d" % (text, value))
    return value


def encoding_fields(byte_words, env):
    """Encoding line words for the byte list of one form."""
    fields = []
    bit = 0
    for w in byte_words:
        if w in ("n", "p", "d", "e"):
            fields.append("%d:%s" % (bit, PLACEHOLDER[w]))
            bit += 8
        elif w == "nn":
            fields.append("%d:nn" % bit)
            bit += 16
        else:
            with_bit = w.endswith("|b")
            value = hex_expr(w[:-2] if with_bit else w, env)
            fields.append("%d:0%02XH" % (bit, value))
            if with_bit:
                fields.append("%d:m.3" % (bit + 3))
            bit += 8
    return " ".join(fields)


def expand_form(template, byte_words, sets):
    """Records for one table row, one per combination of its set words."""
    slots = []
    for m in SLOT.finditer(template):
        name = m.group(1) + m.group(2)
        if m.group(1) not in sets:
            raise TableError("unknown set %r in %r" % (m.group(1), template))
        if name not in [s[0] for s in slots]:
            slots.append((name, m.group(1)))
    records = []
    for combo in itertools.product(*[sets[s[1]] for s in slots]):
        env = {}
        text = template
        for (name, _), (word, code) in zip(slots, combo):
            env[name] = code
            text = text.replace("<%s>" % name, word)
        variants = [(text, byte_words)]
        if "+d)" in text:
            variants.append((text.replace("+d)", ")"),
                             ["00" if w == "d" else w for w in byte_words]))
        for vtext, vbytes in variants:
            kinds = [m.group(1) for m in KIND.finditer(vtext)]
            cmd_template = KIND.sub(lambda m: PLACEHOLDER[m.group(1)], vtext)
            pattern = KIND.sub(lambda m: "{%s}" % m.group(1), vtext)
            program = " ".join(w for k in kinds for w in CHECKS[k])
            records.append(Record(cmd_template, encoding_fields(vbytes, env),
                                  program, pattern, kinds))
    return records


def parse_set(line, sets):
    parts = line.split()
    if len(parts) < 3:
        raise TableError("empty set: %r" % line)
    sets[parts[1]] = [(w.split("=")[0], int(w.split("=")[1], 16)) for w in parts[2:]]


def parse_directive(line):
    body = line[4:].replace("{Q}", QUOTED_OPERAND)
    parts = [p.strip() for p in body.split("|")]
    if len(parts) != 3:
        raise TableError("directive needs template | encoding | program: %r" % line)
    return Record(parts[0], parts[1], parts[2])


def parse_macro(line):
    parts = [p.strip() for p in line[4:].split("|")]
    if len(parts) < 2 or not parts[0] or not all(parts[1:]):
        raise TableError("macro needs name | body line ...: %r" % line)
    return Macro(parts[0], parts[1:])


def read_table(path):
    """All records of the table, grouped by mnemonic in order of first appearance."""
    sets = {}
    records = []
    macros = []
    with open(path, encoding="ascii") as f:
        for number, raw in enumerate(f, 1):
            line = raw.rstrip("\r\n")
            if not line.strip() or line.startswith("#"):
                continue
            try:
                if line.startswith("set "):
                    parse_set(line, sets)
                elif line.startswith("dir "):
                    records.append(parse_directive(line))
                elif line.startswith("mac "):
                    macros.append(parse_macro(line))
                else:
                    if "=>" not in line:
                        raise TableError("form without '=>'")
                    template, code = (s.strip() for s in line.split("=>", 1))
                    records.extend(expand_form(template, code.split(), sets))
            except TableError as e:
                raise TableError("%s:%d: %s" % (path, number, e))
    groups = {}
    for r in records:
        groups.setdefault(r.mnemonic, []).append(r)
    ordered = [r for g in groups.values() for r in g]
    check_unique(ordered + macros)
    check_programs(ordered)
    # Macros come last, so record k of the file is record k of the table.
    return ordered + macros


def check_unique(records):
    seen = set()
    for r in records:
        if r.template in seen:
            raise TableError("template %r defined twice" % r.template)
        seen.add(r.template)
        if re.search(r"[a-z]", re.sub(r"[nmsxyz]", "", r.template)):
            raise TableError("lower-case text in template %r" % r.template)


def program_operations(program):
    """Numbers of the bytecode operations of a program line, in order."""
    return [int(w.split(":", 1)[0]) for w in program.split()]


def check_programs(records):
    for r in records:
        for w in r.program.split():
            number = w.split(":", 1)[0]
            if not number.isdigit() or int(number) not in BY_NUMBER or int(number) == OP.kEnd:
                raise TableError("unknown bytecode operation %r in %r" % (number, r.template))


def cfg_line():
    text = "".join(CFG_OPTIONS.get(k, "0") for k in range(32, 0, -1))
    return "; CFG:" + text


HEADER = """\
; Z80 instruction set for vurn: every documented instruction in Zilog syntax,
; the undocumented IXH/IXL/IYH/IYL forms and SLL, and directives for data,
; includes, file outputs, the emulator and every other bytecode operation.
; Generated by gen_z80cmd.py from z80_table.txt; edit the table, not this file.
;
; Placeholders: n 8-bit value (-128..255; ports 0..255), nn 16-bit value
; (-32768..65535), s displacement (-128..127), x relative jump target,
; m bit number (0..7). Options: ' quotes, LOW()/HIGH(), #hex and %binary,
; DUP n ... EDUP repeat blocks.
"""


def render(records):
    lines = [cfg_line()] + HEADER.splitlines()
    last = None
    for r in records:
        if r.is_macro:
            if last != ".":
                lines.append(";")
                lines.append("; command macros")
                last = "."
            lines.extend(r.lines())
            continue
        if r.mnemonic != last:
            lines.append(";")
            lines.append("; " + r.mnemonic)
            last = r.mnemonic
        lines.append(r.template)
        if r.encoding:
            lines.append(" " + r.encoding)
        if r.program:
            lines.append(">" + r.program)
    return ("\r\n".join(lines) + "\r\n").encode("latin-1")


def main(argv):
    check = False
    if argv and argv[0] == "--check":
        check = True
        argv = argv[1:]
    if len(argv) == 1:
        table, out = DEFAULT_TABLE, argv[0]
    elif len(argv) == 2:
        table, out = argv
    else:
        sys.stderr.write(__doc__)
        return 2
    try:
        data = render(read_table(table))
    except (TableError, OSError) as e:
        sys.stderr.write("gen_z80cmd: %s\n" % e)
        return 1
    if check:
        try:
            with open(out, "rb") as f:
                same = f.read() == data
        except OSError:
            same = False
        if not same:
            sys.stderr.write("gen_z80cmd: %s is not the file that %s gives; "
                             "regenerate it\n" % (out, table))
            return 1
        return 0
    tmp = out + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
