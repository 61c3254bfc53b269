#!/usr/bin/env python3
"""Writes tests/calc/num_fmt_cases.inc: number-to-text cases by format model
computed with Python's decimal module (ROUND_HALF_UP rounds half away from
zero), independently of the library's digit routines.

Run from the repository root: python3 tools/gen_num_fmt_cases.py
"""
import random
from decimal import Decimal, ROUND_HALF_UP, getcontext

getcontext().prec = 200
CURRENCY_L = "\xef\xbf\xa5"  # the local currency symbol of a UTF-8 session (bytes as latin-1 chars)


def split_model(model):
    """prefix flags, integer elements, point char kind, fraction elements, postfix list."""
    m = model
    pre = []
    while True:
        for tok in ("FM", "$", "B", "S", "C", "L"):
            if m.upper().startswith(tok):
                pre.append(tok)
                m = m[len(tok):]
                break
        else:
            break
    body = ""
    while m and m[0].upper() in "09,.GDV":
        body += m[0].upper()
        m = m[1:]
    post = []
    while m:
        for tok in ("EEEE", "MI", "PR", "S", "C", "L", "$", "B"):
            if m.upper().startswith(tok):
                post.append(tok)
                m = m[len(tok):]
                break
        else:
            raise ValueError(model)
    point = None
    for p in ".DV":
        if p in body:
            point = p
    if point:
        ipart, fpart = body.split(point)
    else:
        ipart, fpart = body, None
    return pre, ipart, point, fpart, post


def number_body(value, ipart, point, fpart, gc, dc, pre):
    F = len(fpart) if fpart else 0
    q = value.copy_abs().quantize(Decimal(1).scaleb(-F), rounding=ROUND_HALF_UP)
    zero = q == 0
    text = format(q, "f")
    if "." in text:
        idig, fdig = text.split(".")
    else:
        idig, fdig = text, ""
    if idig == "0":
        idig = ""
    frac = fdig.ljust(F, "0")
    if zero and fpart is None:
        frac = ""
    out_point = dc if point in (".", "D") else ""
    n_int = len(ipart)
    first0 = ipart.find("0")
    res = []
    left = len(idig)
    if not zero:
        for i in range(n_int - 1, -1, -1):
            e = ipart[i]
            zb = first0 != -1 and first0 < i
            if e in ",G":
                res.append(gc if (left > 0 or zb) else " ")
            elif left > 0:
                left -= 1
                res.append(idig[left])
            else:
                res.append("0" if (e == "0" or zb) else " ")
        if left > 0:
            return "#" * (n_int + len(out_point) + F + 1)
    else:
        written = False
        for i in range(n_int - 1, -1, -1):
            e = ipart[i]
            zb = first0 != -1 and first0 < i
            if e in ",G":
                res.append(gc if (not written or zb) else " ")
            elif e == "0":
                res.append("0")
                written = True
            elif written:
                res.append("0" if zb else " ")
            else:
                if point in (".", "D"):
                    last_of_group = i == n_int - 1 or ipart[i + 1] in ",G"
                    blank = fpart is not None and not zb and not (pre == ["FM"] and last_of_group)
                elif point == "V":
                    blank = fpart is not None and not zb
                else:
                    blank = False
                res.append(" " if blank else "0")
                written = True
    return "".join(reversed(res)) + out_point + frac


def number_text(value, model, gc=",", dc="."):
    pre, ipart, point, fpart, post = split_model(model)
    if "," in ipart:
        gc = ","
    if point == ".":
        dc = "."
    ipart_norm = ipart
    body = number_body(value, ipart_norm, point, fpart, gc, dc, pre)
    preset = set(pre) | ({"$", "B"} & set(post))
    postset = set(post) - {"$", "B"}
    if body.endswith("#"):
        if "$" in preset:
            body += "#"
        elif "C" in preset | postset:
            body += "#" * 7
        elif "L" in preset | postset:
            body += "#" * 10
        return body
    t = list(body)
    ins = len(body) - len(body.lstrip(" "))

    def insert(pos, s):
        t[pos:pos] = list(s)

    if "$" in preset:
        insert(ins, "$")
    elif "L" in pre or "C" in pre:
        cur = CURRENCY_L if "L" in pre else "CNY"
        field = 10 if "L" in pre else 7
        insert(ins, cur)
        insert(ins, " " * (field - len(cur)))
        ins += field - len(cur)
    blank = False
    if "B" in preset and (value == 0 or not any(c in "123456789" for c in t)):
        t = [" "] * len(t)
        ins = len(t)
        blank = True
    neg = value < 0 and not blank
    if "S" in pre:
        if blank:
            insert(ins, " ")
            ins += 1
        else:
            insert(ins, "-" if neg else "+")
    elif postset & {"S", "MI", "PR"}:
        pass
    elif neg:
        insert(ins, "-")
    else:
        insert(ins, " ")
        ins += 1
    if "C" in postset or "L" in postset:
        cur = "CNY" if "C" in postset else CURRENCY_L
        field = 7 if "C" in postset else 10
        t.extend(cur)
        insert(ins, " " * (field - len(cur)))
        ins += field - len(cur)
    if "MI" in postset:
        t.append("-" if neg else " ")
    elif "S" in postset:
        t.append(" " if blank else ("-" if neg else "+"))
    elif "PR" in postset:
        if neg:
            insert(ins, "<")
            t.append(">")
        else:
            insert(ins, " ")
            t.append(" ")
    s = "".join(t)
    if "FM" in pre:
        s = s.strip(" ")
        if point in (".", "D") and fpart and dc in s:
            for e in reversed(fpart):
                if e != "9" or not s.endswith("0"):
                    break
                s = s[:-1]
    return s


def sig_exp(value):
    t = value.copy_abs().normalize()
    sign, digits, exp = t.as_tuple()
    ds = "".join(map(str, digits)).rstrip("0") or "0"
    e = len(digits) + exp - 1
    return ds, e


def exp_text(e):
    return "E" + ("-" if e < 0 else "+") + ("%02d" % abs(e))


def tm_text(value, model, dc="."):
    if value == 0:
        return "0"
    neg = value < 0
    ds, e = sig_exp(value)
    sci = ds[0] + ((dc + ds[1:]) if len(ds) > 1 else "") + exp_text(e)
    if model.upper() == "TM9":
        plain = format(value.copy_abs().normalize(), "f")
        if plain.startswith("."):
            plain = "0" + plain
        plain = plain.replace(".", dc)
        if len(plain) + (1 if neg else 0) <= 64:
            return ("-" if neg else "") + plain
    return ("-" if neg else "") + sci


def roman_text(value, lower):
    n = int(value.to_integral_value(rounding=ROUND_HALF_UP))
    if n < 1 or n > 3999:
        return "#" * 15
    vals = [(1000, "M"), (900, "CM"), (500, "D"), (400, "CD"), (100, "C"), (90, "XC"), (50, "L"), (40, "XL"),
            (10, "X"), (9, "IX"), (5, "V"), (4, "IV"), (1, "I")]
    s = ""
    for v, r in vals:
        while n >= v:
            s += r
            n -= v
    if lower:
        s = s.lower()
    return s.rjust(15)


def hex_text(value, model):
    zeros = len(model) - len(model.lstrip("0"))
    xs = len(model) - zeros
    W = zeros + xs
    n = int(value.to_integral_value(rounding=ROUND_HALF_UP))
    if n < 0:
        return "#" * (W + 1)
    h = "%X" % n if model[zeros:].isupper() else "%x" % n
    if len(h) > W:
        return "#" * (W + 1)
    return " " + (h.rjust(W, "0") if zeros else h.rjust(xs))


def cstr(s):
    out = '"'
    for ch in s:
        o = ord(ch)
        if ch in '"\\':
            out += "\\" + ch
        elif 32 <= o < 127:
            out += ch
        else:
            out += '\\x%02X""' % o
    return out + '"'


def main():
    rng = random.Random(20261213)
    rows = []

    def rand_value(int_digits, frac_digits):
        i = rng.randrange(10 ** int_digits) if int_digits else 0
        f = rng.randrange(10 ** frac_digits) if frac_digits else 0
        s = str(i) + ("." + str(f).rjust(frac_digits, "0") if frac_digits else "")
        if rng.random() < 0.4:
            s = "-" + s
        return Decimal(s)

    number_models = [
        ("9G999D99", ",."), ("9G999D99", ";:"), ("99G999G999D999", "' "), ("9,999.99", ""), ("99V999", ""),
        ("S9999.99", ""), ("9999.99S", ""), ("9999.99MI", ""), ("9999.99PR", ""), ("$9999.99", ""),
        ("C9999.99", ""), ("9999.99C", ""), ("L9999.99", ""), ("9999.99L", ""), ("B9999.99", ""), ("B9990.99", ""),
        ("FM9999.99", ""), ("FM9990.90", ""), ("FM$9,999.99MI", ""), ("FMS9G999D999", ",."), ("0999.9", ""),
        ("9,990.99PR", ""), ("FM99999.9999", ""), ("9999", ""), ("99.9999", ""),
        ("99999999999999999999.999999999999999999", ""), ("S99999999999999999999999999999999999999", ""),
        (".999999", ""), ("FMB9G990D00", ",."),
    ]
    for model, nc in number_models:
        for _ in range(14):
            v = rand_value(rng.choice([0, 1, 2, 3, 4, 5]), rng.choice([0, 1, 2, 3, 5, 8]))
            if model.startswith("9999999999") or "9" * 30 in model:
                v = rand_value(rng.choice([18, 20, 25, 38]) if "." not in model else 20, 0 if "." not in model else 18)
            gc, dc = (nc[1], nc[0]) if nc else (",", ".")
            rows.append((str(v), model, nc, number_text(v, model, gc, dc)))
    # exact ties: half away from zero
    for s, model in [("1.005", "9.99"), ("-1.005", "9.99"), ("2.5", "9"), ("-2.5", "9"), ("0.05", "9.9"),
                     ("-0.05", "9.9"), ("9.95", "9.9"), ("99.5", "99"), ("0.125", "FM0.99"),
                     ("12345678901234567890123456789012345678.5", "S999999999999999999999999999999999999999"),
                     ("0.00000000000000000000000000000000000005", "0.9999999999999999999999999999999999999")]:
        v = Decimal(s)
        rows.append((s, model, "", number_text(v, model)))
    for model in ("TM9", "TME", "tm9"):
        for _ in range(12):
            v = rand_value(rng.choice([0, 1, 5, 20]), rng.choice([0, 2, 9, 18]))
            rows.append((str(v), model, "", tm_text(v, model)))
        for s in ("1.5E-70", "-1.25E-62", "1234567890123456789012345678901234567890", "-0.000000000000000000000001234567890123456789012345678901234567"):
            rows.append((s, model, "", tm_text(Decimal(s), model)))
        rows.append(("1234.5", model, ",.", tm_text(Decimal("1234.5"), model, ",")))
    for _ in range(20):
        v = Decimal(rng.randrange(1, 4200)) + Decimal(rng.choice(["0", "0.5", "0.49", "-0.5"]))
        lower = rng.random() < 0.5
        rows.append((str(v), "rn" if lower else "RN", "", roman_text(v, lower)))
    for model in ("XXXXXXXXXXXXXXXXXXXXXXXXX", "0000000000XXXXXXXXXXXXXXXXXXXXX", "xxxxxxxxxxxxxxxxxxxx", "XXXX"):
        for _ in range(8):
            v = Decimal(rng.randrange(0, 2 ** rng.choice([16, 63, 64, 65, 100, 120])))
            v += Decimal(rng.choice(["0", "0.5", "0.4"]))
            rows.append((str(v), model, "", hex_text(v, model)))
    with open("tests/calc/num_fmt_cases.inc", "w") as f:
        f.write("// Generated by tools/gen_num_fmt_cases.py; do not edit.\n")
        f.write("struct gen_case {\n  const char* value;\n  const char* fmt;\n  const char* num_chars;\n"
                "  const char* want;\n};\n")
        f.write("const gen_case GEN_CASES[] = {\n")
        for v, m, nc, w in rows:
            f.write("    {%s, %s, %s, %s},\n" % (cstr(v), cstr(m), cstr(nc), cstr(w)))
        f.write("};\n")


if __name__ == "__main__":
    main()
