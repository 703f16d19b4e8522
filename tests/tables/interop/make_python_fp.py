# Makes a FoxPro table with a memo field with python3-dbf, for the engine to
# open, read, append to and write.
# Usage: /usr/bin/python3 make_python_fp.py P.DBF
import sys

import dbf

table = dbf.Table(sys.argv[1], 'NAME C(10); NOTES M; NUM N(5,0); DAY D; OK L', dbf_type='fp',
                  codepage='cp437')
table.open(dbf.READ_WRITE)
table.append(('ALPHA', 'memo one\r\nline two', 12, dbf.Date(1995, 3, 7), True))
table.append(('BETA', '', -3, None, False))
table.append(('GAMMA', 'x' * 300, 99999, dbf.Date(2001, 1, 2), None))
table.close()
