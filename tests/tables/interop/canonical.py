# The canonical text of a table that every reader script prints, so that the
# outputs of independent readers can be compared line by line:
#   first line: the number of records
#   then one line per record, the fields in order joined by "|":
#     C: the text without trailing blanks; N: the integer, "-" when empty;
#     D: CCYYMMDD, "-" when empty; L: T/F, "-" when not set;
#     M: the memo's bytes (code page 437) in hex, "" when empty.
import datetime


def value(kind, v):
    if kind == 'C':
        return (v or '').rstrip(' ')
    if kind in ('N', 'F'):
        if v is None or v == '':
            return '-'
        return str(int(v))
    if kind == 'D':
        if not v:
            return '-'
        if isinstance(v, (datetime.date, datetime.datetime)):
            return v.strftime('%Y%m%d')
        return '%04d%02d%02d' % (v.year, v.month, v.day)
    if kind == 'L':
        if v is None:
            return '-'
        return 'T' if bool(v) else 'F'
    if kind == 'M':
        if v is None:
            return ''
        if isinstance(v, bytes):
            return v.hex()
        return v.encode('cp437').hex()
    raise ValueError('type ' + kind)
