#!/usr/bin/perl
# widl 7.0 writes a wrong last byte into a type library's LIBID when the library holds a
# dispinterface beside another IDispatch-based interface. Puts back the LIBID that the IDL
# file declares. Usage: fix-tlb-libid.pl file.idl file.tlb
use strict;
use warnings;

my ($idl, $tlb) = @ARGV;
open(my $in, '<', $idl) or die "$idl: $!\n";
my $text = do { local $/; <$in> };
close($in);
$text =~ /uuid\(\s*([0-9A-Fa-f]{8})-([0-9A-Fa-f]{4})-([0-9A-Fa-f]{4})-([0-9A-Fa-f]{4})-([0-9A-Fa-f]{12})\s*\)[^\]]*\]\s*library\b/s
    or exit 0; # no library block: nothing to do
my $guid = pack('V', hex($1)) . pack('v', hex($2)) . pack('v', hex($3)) . pack('H4', $4) . pack('H12', $5);

open(my $fh, '+<:raw', $tlb) or die "$tlb: $!\n";
my $data = do { local $/; <$fh> };
exit 0 if index($data, $guid) >= 0;
my $at = index($data, substr($guid, 0, 15));
die "$tlb: LIBID of $idl not found\n" if $at < 0;
seek($fh, $at + 15, 0) or die "$tlb: $!\n";
print $fh substr($guid, 15, 1);
close($fh) or die "$tlb: $!\n";
