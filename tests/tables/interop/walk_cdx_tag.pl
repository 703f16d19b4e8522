# Walks one tag of a compound index with Perl XBase::Index and prints each
# entry as "key|record number", in the tag's order.
# Usage: perl walk_cdx_tag.pl TABLE.CDX TAG
use strict;
use warnings;
use XBase::Index;

my $index = XBase::Index->new($ARGV[0], tag => $ARGV[1], type => 'C') or die XBase::Index->errstr;
$index->prepare_select;
while (my ($key, $recno) = $index->fetch) {
  print "$key|$recno\n";
}
