#!/usr/bin/perl
# Verifies the FILENAME tag of every index table of a product directory with
# Perl's XBase and XBase::Index (independent of the engine that wrote them).
#
# usage: verify_index.pl PRODUCT_DIR
#
# For each DISKINFO/CD*.DBF: XBase opens the table and reads every record;
# XBase::Index walks the FILENAME tag of its .CDX: exactly one key per
# record, every record number once, each key equal to the FILENAME of the
# record it points at, keys in ascending byte order. Also reads every
# ROOTDIR memo of the register. Prints "CD000001.DBF 301 keys" per table and
# "FAIL: ..." lines; exits 1 on any failure.
use strict;
use warnings;
use XBase;
use XBase::Index;

my $dir = shift or die "usage: verify_index.pl PRODUCT_DIR\n";
chdir $dir or die "cannot enter $dir: $!\n";
my $failures = 0;
sub fail { print "FAIL: @_\n"; $failures++; }

my $register = XBase->new("CTL/_CDNDX.DBF");
if (!$register) {
  fail("register: " . XBase->errstr);
} else {
  for my $i (0 .. $register->last_record) {
    my @row = $register->get_record($i, "NDXFILE", "ROOTDIR");
    fail("register record $i: " . $register->errstr) unless @row;
  }
  $register->close;
}

for my $table_path (sort glob("DISKINFO/CD*.DBF")) {
  (my $index_path = $table_path) =~ s/\.DBF$/.CDX/;
  my $table = XBase->new($table_path);
  if (!$table) { fail("$table_path: " . XBase->errstr); next; }
  my $records = $table->last_record + 1;
  my @names;
  for my $i (0 .. $table->last_record) {
    my ($deleted, $name) = $table->get_record($i, "FILENAME");
    $name =~ s/ +$//;
    push @names, $name;
  }
  $table->close;
  my $index = XBase::Index->new($index_path, "tag" => "FILENAME", "type" => "C");
  if (!$index) { fail("$index_path: " . XBase->errstr); next; }
  $index->prepare_select or do { fail("$index_path: cannot walk the tag"); next; };
  my (%seen, $previous);
  my $keys = 0;
  while (my ($key, $recno) = $index->fetch) {
    $keys++;
    $key =~ s/ +$//;
    if ($recno < 1 || $recno > $records) { fail("$index_path: key $key points at record $recno"); next; }
    fail("$index_path: record $recno has two keys") if $seen{$recno}++;
    fail("$index_path: key [$key] for record $recno holding [$names[$recno - 1]]")
      if $key ne $names[$recno - 1];
    fail("$index_path: [$key] after [$previous]") if defined $previous && ($key cmp $previous) < 0;
    $previous = $key;
  }
  fail("$index_path: $keys keys for $records records") if $keys != $records;
  (my $base = $table_path) =~ s{.*/}{};
  print "$base $keys keys\n";
}
exit($failures ? 1 : 0);
