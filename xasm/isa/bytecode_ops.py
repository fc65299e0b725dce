"""vurn's bytecode operations, read from their one table in xasm/assembler/bytecode_ops.h.

OPS lists them in table order, BY_NUMBER finds one by number, and OP names the numbers
(OP.kOrg == 32) for the Python tools, so that they never spell a number of their own.
"""

import collections
import os
import re

HERE = os.path.dirname(os.path.abspath(__file__))
HEADER = os.path.join(HERE, os.pardir, "assembler", "bytecode_ops.h")

Op = collections.namedtuple("Op", "number name phase operands")

ROW = re.compile(r'^\s*X\((\d+),\s*(\w+),\s*(\w+),\s*"([^"]*)"\)')
FIRST_ACTING = re.compile(r"kFirstActing\s*=\s*(\d+);")


def read_header(path=HEADER):
    """The operations of the table and the first acting number."""
    with open(path, encoding="ascii") as f:
        text = f.read()
    rows = [line for line in text.splitlines() if line.lstrip().startswith("X(")]
    ops = [Op(int(m.group(1)), m.group(2), m.group(3), m.group(4))
           for m in map(ROW.match, rows) if m]
    if not ops or len(ops) != len(rows):
        raise ValueError("%s: an operation row is not X(number, name, phase, \"operands\")"
                         % path)
    return ops, int(FIRST_ACTING.search(text).group(1))


OPS, FIRST_ACTING_NUMBER = read_header()
BY_NUMBER = {o.number: o for o in OPS}


class _Names:
    pass


OP = _Names()
for _o in OPS:
    setattr(OP, _o.name, _o.number)
OP.kFirstActing = FIRST_ACTING_NUMBER


def numbers(phase):
    """Numbers of the operations that run in phase "kMatch" or "kAction" (kBoth in both)."""
    return {o.number for o in OPS if o.phase in (phase, "kBoth") and o.name != "kEnd"}
