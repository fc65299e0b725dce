#!/usr/bin/env python3
"""A small model of vurn's command-file compiler, match phase and emission.

It reads z80.cmd the way the assembler does (placeholder codes, parenthesis
codes, encoding fields, bytecode elements), prepares source lines into value
tokens for the operand syntax that our generated sources use, matches them
against the templates, runs the programs and merges the encoding fields into
an image. It checks z80.cmd against pasmo while the assembler itself is not
there, and it is the reference for what each record must do.

Usage: z80cmd_model.py Z80CMD    run the self-test against pasmo (needs pasmo)
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # keep the source folder clean
sys.path.insert(0, HERE)
from bytecode_ops import OP  # noqa: E402

QUOTE = ord('"')
QSTR = 0x7F
PLACEHOLDERS = [("nn", 2), ("mm", 4), ("ss", 6), ("xx", 8), ("yy", 10), ("zz", 12)]
SINGLE = {"n": 1, "m": 3, "s": 5, "x": 7, "y": 9, "z": 11}


class Token:
    __slots__ = ("value",)

    def __init__(self, value):
        self.value = float(value)

    def __repr__(self):
        return "<%g>" % self.value


def encode_placeholders(text):
    out = []
    i = 0
    while i < len(text):
        pair = text[i:i + 2]
        code = next((c for p, c in PLACEHOLDERS if p == pair), None)
        if code is not None:
            out.append(chr(code))
            i += 2
            continue
        out.append(chr(SINGLE[text[i]]) if text[i] in SINGLE else text[i])
        i += 1
    return "".join(out)


def is_number_literal2(w):
    if w == "$":
        return True
    if re.fullmatch(r"[0-9]+", w):
        return True
    if re.fullmatch(r"[0-9][0-9A-Fa-f]*[Hh]", w):
        return True
    return bool(re.fullmatch(r"[01]+[Bb]", w))


def eval_integer_operand(text, cur=0):
    w = text.split(".")[0]
    if w == "$":
        return cur
    if re.fullmatch(r"[01]+[Bb]", w):
        return int(w[:-1], 2)
    if re.fullmatch(r"[0-9][0-9A-Fa-f]*[Hh]", w):
        v = int(w[:-1], 16) & 0xFFFFFFFF
        return v - (1 << 32) if v & 0x80000000 else v
    if re.fullmatch(r"[0-9]+", w):
        v = int(w)
        return v if v <= 2147483647 else 0
    return 0


def number_value(w, cur):
    """Value of a number literal of a source operand, or None."""
    if w == "$":
        return cur
    head, _, frac = w.partition(".")
    if frac and not frac.isdigit():
        return None
    if re.fullmatch(r"[0-9]+", head):
        return float(w)
    if re.fullmatch(r"[0-9][0-9A-F]*H", head):
        return int(head[:-1], 16) + (float("0." + frac) if frac else 0)
    if re.fullmatch(r"[01]+B", head):
        return int(head[:-1], 2) + (float("0." + frac) if frac else 0)
    return None


def normalise_template(text):
    """Stage-one normalisation as it affects our templates, then parens, upper case."""
    text = text.strip()
    text = re.sub(r" +", " ", text)
    text = re.sub(r" ([),])", r"\1", text)
    text = re.sub(r"([(),+\-*/]) +", r"\1", text)
    text = text.replace("(", "\x02").replace(")", "\x03")
    return "".join(c.upper() if "a" <= c <= "z" else c for c in text)


def intel_bit_address(x):
    """Bit address of byte.bit (bytes 20H-2FH and the multiples of 8 from 80H), or 0."""
    if 131072 <= x <= 131327:
        return x
    byte = int(x)
    bit = round((x - byte) * 10)
    if x > 255 or byte < 0 or not 0 <= bit < 8 or abs(x * 10 - round(x * 10)) > 1e-3:
        return 0
    if 0x20 <= byte <= 0x2F:
        return 131072.0 + (byte - 0x20) * 8 + bit
    if byte >= 0x80 and byte % 8 == 0:
        return 131072.0 + byte + bit
    return 0


class CommandFile:
    def __init__(self, path):
        with open(path, "rb") as f:
            data = f.read().decode("latin-1")
        self.records = []   # [template bytes, fields, program, length]
        self.options = "0" + "01110000000000000000000000000000"
        self.macros = []    # [name, body lines]
        self.in_macro = False
        lines = re.split(r"\r\n?", data)
        if lines and lines[-1] == "":
            lines.pop()
        for line in lines:
            self.compile_line(line[:255])

    def compile_line(self, line):
        # Command macros are only collected: the model does not expand them.
        if self.in_macro:
            if line[:2] == "..":
                self.in_macro = False
            else:
                self.macros[-1][1].append(line)
            return
        if not line:
            return
        if line[0] == ".":
            self.macros.append([line[1:], []])
            self.in_macro = True
            return
        if line[0] == ";":
            if line[1:6] == " CFG:":
                tmp = "0" * 32 + line[6:38]
                self.options = "-" + tmp[-33:][::-1]
            return
        line = encode_placeholders(line)
        if line[0] == " " and len(line) > 1 and line[1] == "T":
            return
        if line[0] == " ":
            self.records[-1][1], self.records[-1][3] = self.compile_encoding(line)
        elif line[0] == ">":
            self.records[-1][2] = self.compile_program(line[1:])
        else:
            self.records.append([[ord(c) for c in normalise_template(line)], [], [], 0xFF])

    @staticmethod
    def words(text):
        return [w for w in re.split(r"[ ,]", text) if w]

    def compile_encoding(self, line):
        fields = []
        end = 0
        for w in self.words(line):
            first, _, rest = w.partition(":")
            parts = rest.split(".")
            source = parts[0]
            width = parts[1] if len(parts) > 1 and parts[1] else None
            shift = eval_integer_operand(parts[2]) if len(parts) > 2 else 0
            if source and ord(source[0]) in (2, 4, 6, 8, 10, 12) and width is None:
                width = "16"
            value = eval_integer_operand(source)
            if width is None:
                width = 8
                v = value >> 8
                while v & 0xFFFFFFFF:
                    width += 8
                    v >>= 8
            width = eval_integer_operand(str(width))
            fbit = eval_integer_operand(first)
            end = max(end, fbit + width)
            if source and ord(source[0]) < 0x10:
                fields.append((ord(source[0]), fbit, width, shift, 0))
            else:
                const = value & 0xFFFFFFFF
                while width > 8:
                    fields.append((0x10, fbit, 8, shift, const & 0xFF))
                    fbit, width, const = fbit + 8, width - 8, const >> 8
                fields.append((0x10, fbit, width, shift, const & 0xFF))
        return fields, (end + 7) // 8

    def compile_program(self, text):
        program = []
        for w in self.words(text):
            opcode, _, rest = w.partition(":")
            f = rest.split(".")
            get = lambda k: ord(f[k][0]) if len(f) > k and f[k] else 0
            a, c, d = get(0), get(2), get(3)
            b = 0
            if len(f) > 1 and f[1]:
                neg = f[1].startswith("-")
                body = f[1][1:] if neg else f[1]
                if is_number_literal2(body):
                    v = eval_integer_operand(body)
                    v = -v if neg else v
                    b = v & 0xFF
                    c = c or (v >> 8) & 0xFF
                    d = d or (v >> 16) & 0xFF
                else:
                    b = ord(f[1][0])
            program.append((eval_integer_operand(opcode) & 0xFF, a, b, c, d))
        return program


def split_quotes(text):
    """Yields (is_string, piece) pieces of a line split at double quotes."""
    parts = text.split('"')
    for k, p in enumerate(parts):
        yield k % 2 == 1, p


def outside_quotes(text, fn):
    return '"'.join(p if s else fn(p) for s, p in split_quotes(text))


def single_to_double(text):
    out = []
    i = 0
    in_dq = False
    while i < len(text):
        c = text[i]
        if c == '"':
            in_dq = not in_dq
        elif c == "'" and not in_dq:
            j = text.find("'", i + 1)
            if j > i:
                out.append('"' + text[i + 1:j] + '"')
                i = j + 1
                continue
        out.append(c)
        i += 1
    return "".join(out)


# Match phase: operation number -> run(asm, record, line, element, A, B, C), which gives the
# new value of A, or None to reject the record.
def _test(holds):
    return lambda asm, rec, line, el, A, B, C: A if holds(A, B) else None


def _relative(asm, rec, line, el, A, B, C):
    return A - asm.cur - rec[3]


def _constant(asm, rec, line, el, A, B, C):
    n = el[2] + 256 * el[3] + 65536 * el[4]
    return float(n - (1 << 24) if n & 0x800000 else n)


def _split_byte_bit(asm, rec, line, el, A, B, C):
    asm.var[el[2]] = float(int(A))
    asm.var[el[3]] = float(round((A - int(A)) * 10))
    return A


def _round_up(asm, rec, line, el, A, B, C):
    if int(C) == 0:
        return None
    r = int(B) % int(C)
    return float(int(B) if r == 0 else int(B) - r + int(C))


def _file_size(asm, rec, line, el, A, B, C):
    path = os.path.join(asm.dir, asm.strings(line)[el[2]])
    return float(os.path.getsize(path)) if os.path.exists(path) else 0.0


def _behind_compared_code(asm, rec, line, el, A, B, C):
    return 0.0  # image, Hobeta and load lookups: files behind the compared code


MATCH = {
    OP.kTestLess: _test(lambda A, B: A < B),
    OP.kTestGreater: _test(lambda A, B: A > B),
    OP.kTestEqual: _test(lambda A, B: A == B),
    OP.kTestNotEqual: _test(lambda A, B: A != B),
    OP.kTestNotNegative: _test(lambda A, B: A >= 0),
    OP.kRelative: _relative,
    OP.kConstant: _constant,
    OP.kTestSignedByte: _test(lambda A, B: -129 < A < 128),
    OP.kTestUnsignedByte: _test(lambda A, B: 0 <= A < 256),
    OP.kCopy: lambda asm, rec, line, el, A, B, C: B,
    OP.kAdd: lambda asm, rec, line, el, A, B, C: B + C,
    OP.kSubtract: lambda asm, rec, line, el, A, B, C: B - C,
    OP.kMultiply: lambda asm, rec, line, el, A, B, C: B * C,
    OP.kDivide: lambda asm, rec, line, el, A, B, C: B / C if C != 0 else None,
    OP.kCurrentAddress: lambda asm, rec, line, el, A, B, C: float(asm.cur),
    OP.kTestBitNumber: _test(lambda A, B: 0 <= A < 8),
    OP.kCurrentPage: lambda asm, rec, line, el, A, B, C: 0.0,
    OP.kSplitByteBit: _split_byte_bit,
    OP.kBitAddress: lambda asm, rec, line, el, A, B, C: intel_bit_address(B) or None,
    OP.kTestSame2K: _test(lambda A, B: int(A) >> 11 == int(B) >> 11),
    OP.kRoundUp: _round_up,
    OP.kFileSize: _file_size,
    OP.kTrdLength: _behind_compared_code,
    OP.kHobetaLength: _behind_compared_code,
    OP.kTrdStart: _behind_compared_code,
    OP.kHobetaStart: _behind_compared_code,
    OP.kLoadLength: _behind_compared_code,
    OP.kLoadStart: _behind_compared_code,
}
# Match-phase checks of acting operations; the files they read are behind the compared code.
MATCH_SKIPPED = frozenset({OP.kIncludeHobeta, OP.kIncludeTrd, OP.kIncludeBinary,
                           OP.kCreateOutput})


# Action phase: operation number -> run(asm, line, element, length, fallback), which gives
# the record's length so far.
def _org(asm, line, el, length, fallback):
    if not fallback:
        asm.cur = int(round(asm.var.get(el[1], 0.0)))
    return length


def _data(width):
    def run(asm, line, el, length, fallback):
        x = next(x for x, e in enumerate(line) if isinstance(e, Token) or e == QUOTE)
        while x < len(line):
            e = line[x]
            if isinstance(e, Token):
                vals = [int(round(e.value))]
            elif e == QUOTE:
                close = line.index(QUOTE, x + 1)
                vals = line[x + 1:close]
                x = close
            else:
                vals = []
            for val in vals:
                for byte in range(width):
                    asm.emit(asm.cur + length, val >> (8 * byte))
                    length += 1
            x += 1
        return length
    return run


def _fill(asm, line, el, length, fallback):
    n = int(round(asm.var.get(el[1], 0.0)))
    for x in range(n):
        asm.emit(asm.cur + x, int(round(asm.var.get(el[2], 0.0))))
    return length + n


def _equate(asm, line, el, length, fallback):
    if asm.last_label is not None:
        asm.labels[asm.last_label] = asm.var.get(el[1], 0.0)
    return length


def _include_binary(asm, line, el, length, fallback):
    with open(os.path.join(asm.dir, asm.strings(line)[el[1] - 48]), "rb") as f:
        for x, byte in enumerate(f.read()):
            asm.emit(asm.cur + x, byte)
            length += 1
    return length


def _include(asm, line, el, length, fallback):
    asm.include(asm.strings(line)[el[1] - 48])
    return length


ACTION = {
    OP.kOrg: _org,
    OP.kData8: _data(1),
    OP.kData16: _data(2),
    OP.kFill: _fill,
    OP.kEquate: _equate,
    OP.kIncludeBinary: _include_binary,
    OP.kInclude: _include,
}
# Acting operations behind the compared code: file outputs, includes, labels by name, the
# emulator, data, pages, bit labels, reports and the like.
ACTION_SKIPPED = frozenset({
    OP.kCharTableFile, OP.kIncludeHobeta, OP.kIncludeTrd, OP.kSaveBinary, OP.kDumpImage,
    OP.kTrdSave, OP.kTrdAppend, OP.kSaveHex, OP.kCreateOutput, OP.kSaveTap,
    OP.kLoadCommandFile, OP.kSetNamedLabel, OP.kZxToImage, OP.kImageToZx, OP.kPokeZx,
    OP.kPokeImage, OP.kPeekZx, OP.kPeekImage, OP.kRunEmulator, OP.kKeyScript, OP.kLoadDisk,
    OP.kNoBytes, OP.kData32, OP.kBitEquate, OP.kPage, OP.kByteEquate, OP.kIntegerMode,
    OP.kBitLabel, OP.kDecimalDigits, OP.kCharTableData, OP.kSummary, OP.kPhase,
    OP.kTableLookup, OP.kCopyImage, OP.kMath, OP.kLocalScope, OP.kSetOption, OP.kListFile,
    OP.kExec, OP.kHoles,
})

class Assembler:
    """Passes over a source with the records of one command file."""

    def __init__(self, cmd, directory):
        self.cmd = cmd
        self.dir = directory
        self.labels = {}
        self.var = {}
        self.errors = []

    # --- line preparation -------------------------------------------------
    def normalise(self, line):
        line = line.lstrip()
        if self.cmd.options[2] == "1":
            line = single_to_double(line)
        m = re.search(r"[: ]", line)
        if m and m.group(0) == ":" and self.cmd.options[6] == "0":
            line = line[:m.start()] + " " + line[m.end():]
        pieces = list(split_quotes(line))
        for k, (s, p) in enumerate(pieces):
            if not s and ";" in p:
                pieces = pieces[:k] + [(False, p[:p.index(";")])]
                break
        line = '"'.join(p for _, p in pieces).strip()

        def blanks(p):
            p = re.sub(r" +", " ", p)
            p = re.sub(r" ([),])", r"\1", p)
            return re.sub(r"([(),+\-*/]) +", r"\1", p)
        line = outside_quotes(line, blanks)
        line = outside_quotes(line, str.upper)
        if self.cmd.options[5] == "1":
            def prefixes(p):
                p = re.sub(r"#([0-9A-F]+)(?=[,.+\-/*)]|$)", r"0\1H", p)
                return re.sub(r"%([01]+)(?=[,.+\-/*)]|$)", r"\1B", p)
            line = outside_quotes(line, prefixes)
        return line

    def tokenize(self, text):
        """Operand text -> list of chars, Tokens, strings and LOW/HIGH marks."""
        out = []
        i = 0
        while i < len(text):
            c = text[i]
            if c == '"':
                j = text.index('"', i + 1)
                s = text[i + 1:j]
                out.append(Token(ord(s)) if len(s) == 1 else ("str", s))
                i = j + 1
                continue
            if c in ",+-*/()# ":
                out.append(c)
                i += 1
                continue
            j = i
            while j < len(text) and text[j] not in ',+-*/()#" ':
                j += 1
            w = text[i:j]
            i = j
            v = number_value(w, self.cur)
            if v is None and w in self.labels:
                v = self.labels[w]
            if v is not None:
                out.append(Token(v))
            elif w in ("LOW", "HIGH") and i < len(text) and text[i] == "(":
                out.append(("fn", w))
            else:
                out.extend(w)
        return out

    @staticmethod
    def reduce(items):
        items = list(items)
        changed = True
        while changed:
            changed = False
            for k in range(len(items) - 1):
                pair = (items[k], items[k + 1])
                if pair in (("+", "-"), ("-", "+")):
                    items[k:k + 2] = ["-"]
                    changed = True
                    break
                if pair in (("+", "+"), ("-", "-")):
                    items[k:k + 2] = ["+"]
                    changed = True
                    break
                if items[k] == "-" and isinstance(items[k + 1], Token):
                    items[k:k + 2] = ["+", Token(-items[k + 1].value)]
                    changed = True
                    break
        for ops in (("*", "/"), ("+",)):
            k = 0
            while k + 2 < len(items):
                a, op, b = items[k:k + 3]
                if isinstance(a, Token) and op in ops and isinstance(b, Token):
                    v = a.value * b.value if op == "*" else (
                        a.value / b.value if op == "/" else a.value + b.value)
                    items[k:k + 3] = [Token(v)]
                else:
                    k += 1
        out = []
        for k, it in enumerate(items):
            if it == "+" and (not out or out[-1] in (",", "(")) and \
                    k + 1 < len(items) and isinstance(items[k + 1], Token):
                continue
            out.append(it)
        return out

    def prepare(self, operands):
        items = self.tokenize(operands)
        while "(" in items and ")" in items:
            close = items.index(")")
            open_ = max(k for k in range(close) if items[k] == "(")
            inner = self.reduce(items[open_ + 1:close])
            fn = open_ > 0 and isinstance(items[open_ - 1], tuple) and items[open_ - 1][0] == "fn"
            if fn and len(inner) == 1 and isinstance(inner[0], Token):
                v = int(inner[0].value) & 0xFFFF
                v = v & 0xFF if items[open_ - 1][1] == "LOW" else v >> 8
                items[open_ - 1:close + 1] = [Token(v)]
                continue
            starts = open_ == 0 or items[open_ - 1] == ","
            ends = close + 1 == len(items) or items[close + 1] == ","
            if len(inner) == 1 and isinstance(inner[0], Token) and not (starts and ends):
                items[open_:close + 1] = inner
            else:
                items[open_:close + 1] = ["\x02"] + inner + ["\x03"]
        flat = []
        for it in self.reduce(items):
            if isinstance(it, Token):
                flat.append(it)
            elif isinstance(it, tuple):
                flat.extend([QUOTE] + [ord(c) for c in it[1]] + [QUOTE])
            else:
                flat.append(ord(it))
        return flat

    # --- matching -----------------------------------------------------------
    def find_command(self, word):
        w = [ord(c) for c in word]
        for k, rec in enumerate(self.cmd.records):
            t = rec[0]
            if t[:len(w)] == w and (len(t) == len(w) or t[len(w)] in (0x20, 0x28, 2)):
                return k
        return len(self.cmd.records)

    def match_template(self, t, line):
        i = j = 0
        while i < len(line) and j < len(t):
            tok = isinstance(line[i], Token)
            word = ""
            if tok:
                rest = "".join(chr(c) for c in t[j:]).lstrip(" ")
                word = re.split(r"[ ,]", rest)[0]
            if tok and is_number_literal2(word) and line[i].value == eval_integer_operand(word, self.cur):
                j += len(word) - 1
                i += 1
            elif t[j] < 0x10 and tok:
                self.var[t[j]] = line[i].value
                i += 1
            elif t[j] == QUOTE:
                while i < len(line):
                    if isinstance(line[i], Token):
                        i += 1
                    elif line[i] == QUOTE:
                        close = line.index(QUOTE, i + 1) if QUOTE in line[i + 1:] else -1
                        if close < 0:
                            return False
                        i = close + 1
                    else:
                        break
                    if i < len(line):
                        if line[i] != ord(","):
                            break
                        i += 1
                break
            elif t[j] == QSTR:
                if line[i] != QUOTE or QUOTE not in line[i + 1:]:
                    return False
                i = line.index(QUOTE, i + 1) + 1
            else:
                if t[j] != line[i]:
                    return False
                i += 1
            j += 1
        return i == len(line) and (j == len(t) or (j == len(t) - 1 and t[j] == QUOTE))

    def run_match(self, rec, line):
        v = self.var
        for el in rec[2]:
            op, a, b, c, _ = el
            A = v.get(a, 0.0)
            run = MATCH.get(op)
            if run is not None:
                A = run(self, rec, line, el, A, v.get(b, 0.0), v.get(c, 0.0))
                if A is None:
                    return False
            v[a] = A
        return True

    def match(self, start, line):
        matched = None
        for k in range(start, len(self.cmd.records)):
            rec = self.cmd.records[k]
            if self.match_template(rec[0], line):
                matched = k
                if self.run_match(rec, line):
                    return k, matched
        return None, matched

    # --- action phase -------------------------------------------------------
    def emit(self, addr, value):
        self.image[addr & 0xFFFF] = value & 0xFF
        self.used.add(addr & 0xFFFF)
        self.owner[addr & 0xFFFF] = self.where

    def emit_fields(self, fields):
        for source, fbit, width, shift, const in fields:
            self.var[16] = float(const)
            value = int(round(self.var.get(source, 0.0))) >> shift
            byte, bit = fbit // 8, fbit & 7
            keep = ((-1 << width) << bit) | ((1 << bit) - 1)
            bits = (value << bit) & ~keep
            left = bit + width
            while left > 0:
                a = self.cur + byte
                self.emit(a, (self.image[a & 0xFFFF] & keep) | bits)
                bits >>= 8
                keep >>= 8
                byte += 1
                left -= 8

    def strings(self, line):
        out = []
        k = 0
        while k < len(line):
            if line[k] == QUOTE:
                close = line.index(QUOTE, k + 1)
                out.append(bytes(line[k + 1:close]).decode("latin-1"))
                k = close + 1
            else:
                k += 1
        return out

    def action(self, k, line, fallback):
        rec = self.cmd.records[k]
        length = 0 if rec[3] == 0xFF else rec[3]
        for el in rec[2]:
            op = el[0]
            if op < OP.kFirstActing or op in ACTION_SKIPPED:
                continue
            if op not in ACTION:
                raise ValueError("opcode %d not modelled" % op)
            length = ACTION[op](self, line, el, length, fallback)
        self.emit_fields(rec[1])
        if length > 0:
            self.cur += length

    def assemble_line(self, raw):
        self.line_no += 1
        self.where = (self.file, self.line_no, raw)
        line = self.normalise(raw)
        if not line:
            return
        first = re.split(r"[ (]", line)[0]
        k = self.find_command(first)
        if k == len(self.cmd.records):
            word = line.split(" ")[0]
            self.labels[word] = float(self.cur)
            self.last_label = word
            line = line[len(word) + 1:]
            if not line:
                return
            k = self.find_command(re.split(r"[ (]", line)[0])
        mnemonic, _, operands = line.partition(" ")
        prepared = [ord(c) for c in mnemonic] + ([0x20] + self.prepare(operands) if operands else [])
        accepted, matched = self.match(k, prepared)
        if accepted is None and matched is not None:
            self.errors.append((self.where, "Instruction Not Found"))
            self.action(matched, prepared, True)
        elif accepted is None:
            self.errors.append((self.where, "Label Not Found Or Instruction Error"))
        else:
            self.action(accepted, prepared, False)

    def include(self, name):
        saved = (self.file, self.line_no)
        self.run_file(name)
        self.file, self.line_no = saved

    def run_file(self, name):
        with open(os.path.join(self.dir, name), "rb") as f:
            text = f.read().decode("latin-1")
        self.file, self.line_no = name, 0
        for raw in re.split(r"\r\n?", text.rstrip("\r\n")):
            self.assemble_line(raw[:255])

    def assemble(self, name, max_passes=8):
        for passes in range(1, max_passes + 1):
            before = dict(self.labels)
            self.cur = 0
            self.image = bytearray(65536)
            self.used = set()
            self.owner = {}
            self.errors = []
            self.last_label = None
            self.run_file(name)
            if not self.errors and self.labels == before:
                return passes
        return passes

    def assemble_line_alone(self, raw):
        """Record index accepted for one line at address 8000h, or None."""
        self.cur = 0x8000
        self.file, self.line_no = "-", 0
        self.image = bytearray(65536)
        self.used, self.owner, self.errors, self.last_label = set(), {}, [], None
        line = self.normalise(raw)
        mnemonic, _, operands = line.partition(" ")
        prepared = [ord(c) for c in mnemonic] + ([0x20] + self.prepare(operands) if operands else [])
        accepted, _ = self.match(self.find_command(mnemonic), prepared)
        return accepted


BAD_LINES = [
    " LD A,256", " LD A,-129", " LD B,300", " JR $+130", " JR $-127", " DJNZ $+200",
    " JR NZ,$-130", " LD (IX+128),A", " LD (IY-129),B", " LD (IX+128),5", " LD (IX+5),256",
    " IN A,(256)", " OUT (-1),A", " IM 3", " RST 5", " RST 40H", " BIT 8,A", " SET -1,(HL)",
    " RES 8,(IX+1)", " LD HL,65536", " LD HL,-32769", " JP 10000H", " DS -1", " DS 2,256",
    " ORG 65536", " ORG -1", " LD A,(HL", " EX AF,BC", " LD IXH,IYL", " LD H,IXH",
    ' SAVEBIN "x",0FFFFH,2', " CP 256", " SUB A,B",
]

GOOD_LINES = {
    " LD A,255": "3E FF", " LD A,-128": "3E 80", " LD (IX-128),127": "DD 36 80 7F",
    " JR $+129": "18 7F", " JR $-126": "18 80", " RST 38H": "FF", " RST 56": "FF",
    " IM 2": "ED 5E", " BIT 7,(IY+0)": "FD CB 00 7E", " SET 0,A": "CB C7",
    " LD IXH,IXL": "DD 65", " SLL (IX-1)": "DD CB FF 36", " EX AF,AF'": "08",
    " LD A,(IX)": "DD 7E 00", " OUT (C),A": "ED 79", " LD HL,-1": "21 FF FF",
    " ld a , b": "78", " LD A,#1F": "3E 1F", " LD A,%101": "3E 05",
    " SUB 0": "D6 00", " LD A,0": "3E 00", " LD (HL),0": "36 00", " CP B": "B8",
}


def check_lines(cmd):
    """Failures of the out-of-range and the known-encoding lines."""
    failures = []
    for raw in BAD_LINES:
        if Assembler(cmd, ".").assemble_line_alone(raw) is not None:
            failures.append("accepted out-of-range line %r" % raw)
    for raw, want in GOOD_LINES.items():
        asm = Assembler(cmd, ".")
        if asm.assemble_line_alone(raw) is None:
            failures.append("rejected %r" % raw)
            continue
        asm.cur = 0x8000
        asm.assemble_line(raw)
        got = " ".join("%02X" % asm.image[a] for a in sorted(asm.used))
        if got != want:
            failures.append("%r gives %s, wants %s" % (raw, got, want))
    return failures


def run_pasmo(work, source, output):
    pasmo = shutil.which("pasmo")
    if not pasmo:
        return ["pasmo is not installed"]
    r = subprocess.run([pasmo, "--bin", source, output], cwd=work,
                       capture_output=True, text=True)
    if r.returncode != 0:
        return ["pasmo failed on %s: %s%s" % (source, r.stdout, r.stderr)]
    return []


def check_against_pasmo(cmd):
    """Failures of the generated comparison source: model image against pasmo."""
    import gen_z80_test
    work = tempfile.mkdtemp(prefix="z80cmd_model_")
    try:
        gen_z80_test.write_compare(work)
        failures = run_pasmo(work, "z80all_pasmo.asm", "ref.bin")
        if not failures:
            failures = compare_with(cmd, work)
    finally:
        shutil.rmtree(work)
    return failures


def self_test(cmd_path):
    cmd = CommandFile(cmd_path)
    failures = check_lines(cmd) + check_against_pasmo(cmd)
    for f in failures:
        print("FAIL: " + f)
    print("%d records; %s" % (len(cmd.records), "ok" if not failures else "%d failures" % len(failures)))
    return 1 if failures else 0


def compare_with(cmd, work):
    asm = Assembler(cmd, work)
    passes = asm.assemble("z80all_vurn.asm")
    out = ["model error %s: %s" % (w[:2], msg) for w, msg in asm.errors[:20]]
    with open(os.path.join(work, "ref.bin"), "rb") as f:
        ref = f.read()
    start, end = int(asm.labels["START"]), int(asm.labels["CODE_END"])
    mine = bytes(asm.image[start:end])
    if mine != ref:
        at = next((k for k in range(min(len(mine), len(ref))) if mine[k] != ref[k]),
                  min(len(mine), len(ref)))
        owner = asm.owner.get(start + at)
        out.append("image differs from pasmo at %04X (lengths %d, %d), line %s" %
                   (start + at, len(mine), len(ref), owner))
    if asm.errors:
        out.append("model did not converge in %d passes" % passes)
    return out


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        sys.exit(2)
    sys.exit(self_test(sys.argv[1]))
