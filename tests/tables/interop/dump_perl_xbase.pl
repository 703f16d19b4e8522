# Prints a table's canonical text (see canonical.py) as Perl XBase reads it.
# Usage: perl dump_perl_xbase.pl TABLE.DBF
use strict;
use warnings;
use XBase;

my $table = XBase->new(name => $ARGV[0]) or die XBase->errstr;
my @names = $table->field_names;
my @types = $table->field_types;
my $last = $table->last_record;
print $last + 1, "\n";
for my $i (0 .. $last) {
  my ($deleted, @values) = $table->get_record($i);
  my @out;
  for my $j (0 .. $#names) {
    my ($t, $v) = ($types[$j], $values[$j]);
    if ($t eq 'C') { $v = defined $v ? $v : ''; $v =~ s/ +$//; }
    elsif ($t eq 'N' || $t eq 'F') { $v = (defined $v && $v ne '') ? int($v) : '-'; }
    elsif ($t eq 'D') { $v = (defined $v && $v =~ /\d{8}/) ? $v : '-'; }
    elsif ($t eq 'L') { $v = defined $v ? ($v ? 'T' : 'F') : '-'; }
    elsif ($t eq 'M') { $v = defined $v ? unpack('H*', $v) : ''; }
    push @out, $v;
  }
  print join('|', @out), "\n";
}
$table->close;
