"""PHP's serialize text format, written the way PHP 8 writes it.

    dumps({"id": "7", "port": 11235}) == b'a:2:{s:2:"id";s:1:"7";s:4:"port";i:11235;}'

None, bool, int, float, str (as UTF-8), bytes, list/tuple (keys 0..n-1) and
dict (int or str keys; a str key that is a canonical decimal integer becomes an
int key, as PHP arrays do). `cross_check()` compares the output with the real
`php` for a set of values; `python3 -m standin.php_serialize` runs it.
"""

from __future__ import annotations

import decimal
import math
import re
import shutil
import subprocess
from typing import Any

_INT_KEY = re.compile(r"-?(0|[1-9][0-9]*)")
_INT_MIN, _INT_MAX = -(2**63), 2**63 - 1


def php_float(value: float) -> str:
    """The text PHP writes for a float with serialize_precision -1: the shortest
    digits that read back the same, fixed below 1e17 and above 1e-5, else
    scientific with an upper-case E ("1.0E+25")."""
    if math.isnan(value):
        return "NAN"
    if math.isinf(value):
        return "INF" if value > 0 else "-INF"
    if value == 0:
        return "-0" if math.copysign(1.0, value) < 0 else "0"
    sign, digit_tuple, exponent = decimal.Decimal(repr(value)).as_tuple()
    digits = "".join(map(str, digit_tuple)).rstrip("0")
    exponent += len("".join(map(str, digit_tuple))) - len(digits)
    scientific = exponent + len(digits) - 1
    prefix = "-" if sign else ""
    if scientific < -4 or scientific >= 17:
        mantissa = digits[0] + "." + (digits[1:] or "0")
        return f"{prefix}{mantissa}E{'+' if scientific >= 0 else '-'}{abs(scientific)}"
    if exponent >= 0:
        return prefix + digits + "0" * exponent
    point = len(digits) + exponent
    if point > 0:
        return prefix + digits[:point] + "." + digits[point:]
    return prefix + "0." + "0" * -point + digits


def _key(key: Any) -> bytes:
    if isinstance(key, bool) or not isinstance(key, (int, str)):
        raise TypeError(f"PHP array keys are int or str, not {type(key).__name__}")
    if isinstance(key, str) and _INT_KEY.fullmatch(key) and _INT_MIN <= int(key) <= _INT_MAX and key != "-0":
        key = int(key)
    return dumps(key)


def dumps(value: Any) -> bytes:
    if value is None:
        return b"N;"
    if isinstance(value, bool):
        return b"b:1;" if value else b"b:0;"
    if isinstance(value, int):
        if not _INT_MIN <= value <= _INT_MAX:
            raise OverflowError("PHP integers are 64-bit")
        return b"i:%d;" % value
    if isinstance(value, float):
        return b"d:" + php_float(value).encode("ascii") + b";"
    if isinstance(value, str):
        value = value.encode("utf-8")
    if isinstance(value, (bytes, bytearray)):
        return b's:%d:"' % len(value) + bytes(value) + b'";'
    if isinstance(value, (list, tuple)):
        value = dict(enumerate(value))
    if isinstance(value, dict):
        body = b"".join(_key(k) + dumps(v) for k, v in value.items())
        return b"a:%d:{" % len(value) + body + b"}"
    raise TypeError(f"cannot serialize {type(value).__name__}")


# (Python value, the same value as a PHP expression)
CROSS_CHECK_CASES: tuple[tuple[Any, str], ...] = (
    (None, "null"),
    (True, "true"),
    (False, "false"),
    (0, "0"),
    (-7, "-7"),
    (_INT_MAX, "PHP_INT_MAX"),
    (_INT_MIN, "PHP_INT_MIN"),
    (1.5, "1.5"),
    (-0.0, "-0.0"),
    (3.0, "3.0"),
    (0.1, "0.1"),
    (-2.5, "-2.5"),
    (12345.678, "12345.678"),
    (0.0001, "0.0001"),
    (1e-05, "1e-5"),
    (1.25e-05, "1.25e-5"),
    (1e15, "1e15"),
    (1e16, "1e16"),
    (1.2345678901234568e17, "1.2345678901234568e17"),
    (1e300, "1e300"),
    (5e-324, "5e-324"),
    (float("inf"), "INF"),
    (float("-inf"), "-INF"),
    (float("nan"), "NAN"),
    ("", '""'),
    ("h\u00e9llo \u2713 \U0001F3AE", '"h\\u{e9}llo \\u{2713} \\u{1F3AE}"'),
    ('a";}{b:\0c', '"a\\";}{b:\\0c"'),
    ([], "[]"),
    ({}, "[]"),
    (["x", 2, None], '["x", 2, null]'),
    ({"id": "7", "10": "int key", "010": "str key", "-5": "neg", "-0": "minus zero", 3: "three"},
     '["id" => "7", "10" => "int key", "010" => "str key", "-5" => "neg", "-0" => "minus zero", 3 => "three"]'),
    ({"servers": [{"id": "1", "port": 11235, "official": True}, {"id": "2", "nested": {"a": [1, [2, []]]}}]},
     '["servers" => [["id" => "1", "port" => 11235, "official" => true], '
     '["id" => "2", "nested" => ["a" => [1, [2, []]]]]]]'),
)


def cross_check(php: str = "php") -> list[str]:
    """Serializes every case here and with the real `php`; answers the mismatches."""
    separator = b"\n--8<--\n"
    script = "<?php\n" + "".join(f'echo serialize({expr}), "\\n--8<--\\n";\n' for _, expr in CROSS_CHECK_CASES)
    result = subprocess.run([php, "-n"], input=script.encode(), capture_output=True, timeout=30, check=True)
    written = result.stdout.split(separator)[:-1]
    mismatches = []
    if len(written) != len(CROSS_CHECK_CASES):
        return [f"php wrote {len(written)} values for {len(CROSS_CHECK_CASES)} cases: {result.stdout[:200]!r}"]
    for (value, expr), theirs in zip(CROSS_CHECK_CASES, written):
        ours = dumps(value)
        if ours != theirs:
            mismatches.append(f"{expr}: php {theirs!r}, ours {ours!r}")
    return mismatches


if __name__ == "__main__":
    import sys

    if shutil.which("php") is None:
        sys.exit("php is not installed")
    problems = cross_check()
    print("\n".join(problems) or f"{len(CROSS_CHECK_CASES)} values serialize as php writes them")
    sys.exit(1 if problems else 0)
