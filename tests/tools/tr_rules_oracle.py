#!/usr/bin/env python3
"""The plural rules the compiler hands to the locale module, against python3-babel.

1. Every row of the rule table (compiler/core/compile/tr_rules.cpp) equals babel's rule for its
   code, both read by babel's rule parser (so whitespace and spelling do not matter and samples
   are gone). Codes babel does not know, and rules CLDR changed after babel's release, are in
   the reviewed lists below with the reason; an entry there that babel now confirms is stale.
   Where python3-icu is installed, those rows are judged by ICU's rules instead (a newer CLDR
   than babel's): the row's categories over the numbers below must be ICU's. What even ICU's
   CLDR lacks is a third reviewed list.
2. The locale module's plural categories: a generated program calls __tr_plural with each
   row's rule over the integers 0 to 1000, a few decimals, negative counts (n is absolute) and
   counts past 64 bits, the category names standing as the forms; each must equal babel's
   Locale.parse(code).plural_form(Decimal(text)), or ICU's category for the rows ICU judged.
   Texts that are no number give other.

Usage: tr_rules_oracle.py <vesk> <tr_rules.cpp>
"""
import os
import re
import subprocess
import sys
import tempfile
import decimal
from decimal import Decimal

from babel import Locale
from babel.plural import PluralRule

try:
    import icu
except ImportError:
    icu = None

# Codes babel 2.10.3 (CLDR 41) has no plural rules for: the rows follow CLDR's plurals.xml.
NOT_IN_BABEL = {
    "an", "ars", "bal", "bho", "dv", "guw", "hnj", "ie", "io", "iu", "jbo", "kaj", "kcg", "lij", "nah", "nqo", "nr",
    "nso", "ny", "osa", "pap", "prg", "sdh", "sh", "sma", "smi", "smj", "sms", "ss", "ssy", "st", "syr", "tig", "tn",
    "tpi", "ts", "ve", "vo", "wa",
    # Languages CLDR added after babel's release; their rows are CLDR's as recalled, with no
    # oracle at all.
    "blo", "csw", "cv", "lld", "scn", "sgs", "vec",
}
# Rules CLDR changed after babel's release (babel's text, then why ours differs).
CHANGED = {
    "ca": "CLDR 42 gave Catalan the `many` category of large round numbers (as it, es, fr, pt)",
    "he": "CLDR 42 dropped Hebrew's `many` and made `one` take 0 with a fraction",
    "is": "CLDR 42 made Icelandic `one` take fractions by t's last digits, not every t != 0",
    "kok": "CLDR 46 gave Konkani `one` (babel's CLDR 41 has it with `other` alone)",
    "kok-Latn": "as kok; babel knows the code only as kok",
    "mo": "CLDR 42 made Romanian `few` take 101, 1001... (n % 100 = 1..19 except 1 itself); mo is ro",
    "ro": "CLDR 42 made Romanian `few` take 101, 1001... (n % 100 = 1..19 except 1 itself)",
    "mt": "CLDR 42 gave Maltese `two` and moved 2 out of `few`",
    "und": "babel reads und as en_US; CLDR's root has `other` alone",
}
# Rows that ICU's CLDR lacks too: languages CLDR added, or rules it changed, after ICU's release.
AFTER_ICU = {
    "blo": "a language CLDR added after ICU's release",
    "csw": "a language CLDR added after ICU's release",
    "cv": "a language CLDR added after ICU's release",
    "ie": "ICU's CLDR has Interlingue with `other` alone; later CLDR gave it `one` (i = 1 and v = 0)",
    "kok": "ICU's CLDR has Konkani with `other` alone; later CLDR gave it `one`",
    "kok-Latn": "as kok",
    "lld": "a language CLDR added after ICU's release (with Italian's rule)",
    "scn": "ICU's CLDR has Sicilian with `one` alone; later CLDR gave it Italian's `many` of large round numbers",
    "sgs": "a language CLDR added after ICU's release",
}
# Every integer to 1000, and past it the numbers the rules by 100000 and 1000000 and the ranges
# of thousands reach.
NUMBERS = [str(n) for n in range(1001)] + [str(n) for n in (
    1001, 1100, 2000, 10000, 19999, 20000, 20001, 30000, 40000, 60000, 80000, 90000,
    100000, 200000, 1000001, 2000000, 10000000, 1000000000)] + ["0.0", "1.0", "1.5", "2.10", "1.000", "103.0", "-1", "-21",
                                           "18446744073709551615", "18446744073709551621",
                                           "100000000000000000000000000001", "1000000", "0.000000000000000000000001"]
# Texts that are no number: every language says other.
NOT_NUMBERS = ["", "x", "1x", "1.", ".5", "--1", "1.2.3", " 1", "1e", "+1"]
LETTERS = {"zero": "z", "one": "o", "two": "t", "few": "f", "many": "m", "other": "h"}


def rows_of(path):
    text = open(path, encoding="utf-8").read()
    body = text[text.index("kTkRules[] = {"):text.index("};", text.index("kTkRules[] = {"))]
    return re.findall(r'\{"([^"]+)", "([^"]*)"\},', body)


def rule_dict(text):
    out = {}
    for part in text.split(";"):
        if part:
            cat, cond = part.split(":", 1)
            out[cat] = cond
    return out


def babel_locale(code):
    try:
        return Locale.parse(code.replace("-", "_"))
    except Exception:
        return None


def icu_fits(text):
    """ICU holds a count's operands in 64-bit integers: a count of 19 integer digits or more
    is past what it judges."""
    return abs(Decimal(text)) < 10 ** 18


def icu_category(rules, text):
    """ICU's category of a count written as text: formatted with exactly its written fraction
    digits, so that v, f and t are the text's."""
    d = abs(Decimal(text))
    exp = d.as_tuple().exponent
    frac = -exp if exp < 0 else 0
    fmt = icu.NumberFormatter.withLocale(icu.Locale("en")).precision(icu.Precision.minMaxFraction(frac, frac))
    return rules.select(fmt.formatDecimalToValue(str(d).encode()))


def vesk_string(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"').replace("{", "\\{") + '"'


def main():
    decimal.getcontext().prec = 100
    vesk, rules_cpp = sys.argv[1], sys.argv[2]
    rows = rows_of(rules_cpp)
    problems = []
    if len(rows) != 224:
        problems.append("%d rows, not 224" % len(rows))
    # (code, rule, the category the oracle gives a count's text)
    oracle = []
    by_icu = []
    for code, rule in rows:
        loc = babel_locale(code)
        theirs = loc.plural_form.rules if loc is not None and (code not in NOT_IN_BABEL) else None
        ours = PluralRule(rule_dict(rule)).rules
        if code in NOT_IN_BABEL:
            if loc is not None and loc.plural_form.rules and loc.language == code:
                problems.append("%s: listed as unknown to babel, which has %s" % (code, loc.plural_form.rules))
            by_icu.append((code, rule))
            continue
        if loc is None:
            problems.append("%s: babel does not know it, and it is not in the reviewed list" % code)
            continue
        if code in CHANGED:
            if theirs == ours:
                problems.append("%s: listed as changed, but babel agrees now" % code)
            by_icu.append((code, rule))
            continue
        if theirs != ours:
            problems.append("%s: babel %s, ours %s" % (code, theirs, ours))
            continue
        oracle.append((code, rule, lambda n, loc=loc: loc.plural_form(abs(Decimal(n)))))
    judged_by_icu = 0
    if icu is None:
        print("python3-icu is not installed: the %d rows babel cannot judge are not judged" % len(by_icu))
    else:
        for code, rule in by_icu:
            rules = icu.PluralRules.forLocale(icu.Locale(code.replace("-", "_")))
            ours = PluralRule(rule_dict(rule))
            wrong = [n for n in NUMBERS if icu_fits(n) and ours(abs(Decimal(n))) != icu_category(rules, n)]
            if code in AFTER_ICU:
                if not wrong:
                    problems.append("%s: listed as unknown to ICU, which agrees now" % code)
                continue
            if wrong:
                problems.append("%s: ICU says %s is %s, our rule %s" % (code, wrong[0], icu_category(rules, wrong[0]),
                                                                       ours(abs(Decimal(wrong[0])))))
                continue
            judged_by_icu += 1
            # Past ICU's reach the row, now known to be ICU's, is evaluated by babel's reader.
            oracle.append((code, rule, lambda n, rules=rules, ours=ours:
                           icu_category(rules, n) if icu_fits(n) else ours(abs(Decimal(n)))))
    for code in sorted(AFTER_ICU):
        if code not in NOT_IN_BABEL and code not in CHANGED:
            problems.append("%s: listed as unknown to ICU, but babel judges it" % code)
    for code in sorted(set(NOT_IN_BABEL) | set(CHANGED) | set(AFTER_ICU)):
        if code not in dict(rows):
            problems.append("%s: reviewed, but not a row" % code)

    # The categories the locale module computes, one line of letters per language.
    prog = ["import io from \"io\";", "import locale from \"locale\";",
            "const RULES: []const []const u8 = [%s];" % ", ".join(vesk_string(r) for _, r, _ in oracle),
            "const NUMS: []const []const u8 = [%s];" % ", ".join(vesk_string(n) for n in NUMBERS + NOT_NUMBERS),
            'const CATS: []const []const u8 = ["zero", "one", "two", "few", "many", "other"];',
            'const FORMS: []const []const u8 = ["z", "o", "t", "f", "m", "h"];',
            "const NONE: []const []const u8 = [];",
            "fn main() -> i32 {",
            "    for (l in 0..RULES.len) {",
            "        var line: string = \"\";",
            "        for (k in 0..NUMS.len) {",
            "            var count: string = \"\";",
            "            count = count + NUMS[k];",
            "            line = line + locale.__tr_plural(NONE, RULES[l..l + 1], CATS, FORMS, count, \"\", \"\", \"\", \"\", \"\", \"\", \"\");",
            "        }",
            "        io.println(line);",
            "    }",
            "    return 0;",
            "}"]
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "plurals.vesk")
        with open(path, "w", encoding="utf-8") as f:
            f.write("\n".join(prog) + "\n")
        run = subprocess.run([vesk, "run", path], capture_output=True, text=True)
    lines = run.stdout.split("\n")
    if run.returncode != 0 or len(lines) < len(oracle):
        print("the program failed (status %d): %s" % (run.returncode, run.stderr[:600]))
        return 1
    checked = 0
    for (code, rule, judge), line in zip(oracle, lines):
        for n, got in zip(NUMBERS + NOT_NUMBERS, line):
            want = LETTERS[judge(n)] if n in NUMBERS else "h"
            checked += 1
            if got != want:
                problems.append("%s: %s is %s, babel says %s" % (code, n, got, want))
                break
        if len(line) != len(NUMBERS + NOT_NUMBERS):
            problems.append("%s: %d categories for %d texts" % (code, len(line), len(NUMBERS + NOT_NUMBERS)))
    for p in problems[:40]:
        print(p)
    print("%d rows, %d compared with babel, %d with ICU, %d plural categories checked, %d problems" %
          (len(rows), len(oracle) - judged_by_icu, judged_by_icu, checked, len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
