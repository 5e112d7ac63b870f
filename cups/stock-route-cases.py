#!/usr/bin/env python3
"""The texts of compare-stock-route's layout cases, UTF-8, one file a case, in the directory given."""
import sys

out = sys.argv[1]
digits = "0123456789" * 30
kana = "あいうえおかきくけこさしすせそたちつてと" * 6
cases = {
    "long-lines": digits + "\n" + kana + "\n",
    "tabs": "name\tqty\tprice\nribbon\t2\t850\npaper\t10\t1200\n",
    "form-feed": "page one\n\fpage two\n",
    "cr-line-ends": "first line\rsecond line\rthird line\r",
    "eof-mark": "before the mark\x1a and after it\n",
    "overstrike": "".join("_\b" + c for c in "underlined") + " "
    + "".join(c + "\b" + c for c in "bold") + "\n",
    "a4-117-lines": "".join("line %d\n" % i for i in range(1, 118)),
}
for name, text in cases.items():
    with open("%s/%s.txt" % (out, name), "w", encoding="utf-8") as f:
        f.write(text)
