# Prints a table's canonical text (canonical.py) as python3-dbfread reads it.
# Usage: /usr/bin/python3 dump_dbfread.py TABLE.DBF
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import canonical  # noqa: E402
import dbfread  # noqa: E402

table = dbfread.DBF(sys.argv[1], encoding='cp437', char_decode_errors='strict')
kinds = [(f.name, f.type) for f in table.fields]
records = list(table)
print(len(records))
for r in records:
    print('|'.join(canonical.value(k, r[n]) for n, k in kinds))
