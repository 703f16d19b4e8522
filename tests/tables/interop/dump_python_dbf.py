# Prints a table's canonical text (canonical.py) as python3-dbf reads it.
# Usage: /usr/bin/python3 dump_python_dbf.py TABLE.DBF
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import canonical  # noqa: E402
import dbf  # noqa: E402

table = dbf.Table(sys.argv[1], codepage='cp437')
table.open(dbf.READ_ONLY)
names = table.field_names
kinds = [chr(table.field_info(n)[0]) if isinstance(table.field_info(n)[0], int)
         else str(table.field_info(n)[0])[-1] for n in names]
print(len(table))
for r in table:
    print('|'.join(canonical.value(k, r[n]) for n, k in zip(names, kinds)))
table.close()
