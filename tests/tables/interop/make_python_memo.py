# Makes a FoxPro table with a memo field whose memo file has the given block
# size, with python3-dbf; then (with "dump") prints NAME|NOTES of each record.
# Usage: /usr/bin/python3 make_python_memo.py make M.DBF BLOCKSIZE
#        /usr/bin/python3 make_python_memo.py dump M.DBF
import sys

import dbf

if sys.argv[1] == 'make':
    table = dbf.Table(sys.argv[2], 'NAME C(10); NOTES M', dbf_type='fp', codepage='cp437',
                      memo_size=int(sys.argv[3]))
    table.open(dbf.READ_WRITE)
    table.append(('ONE', 'memo one\r\nline two'))
    table.append(('TWO', ''))
    table.append(('THREE', 'x' * 700))
    table.close()
else:
    table = dbf.Table(sys.argv[2], codepage='cp437')
    table.open(dbf.READ_ONLY)
    for r in table:
        print('%s|%s' % (r.name.strip(), r.notes.replace('\r\n', '/')))
    table.close()
