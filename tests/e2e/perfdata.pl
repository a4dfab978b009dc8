#!/usr/bin/perl
# Reads plugin output lines on standard input and writes, for each item of
# their performance data as Monitoring::Plugin::Performance parses it, one
# line of tab-separated fields: label, value, unit, warning, critical, min,
# max, and the state (0 OK, 1 WARNING, 2 CRITICAL) that the library's own
# thresholds give the value. A line whose performance data the library
# cannot parse writes 'unparsed'.
use strict;
use warnings;

use Monitoring::Plugin::Performance;

while (my $line = <STDIN>) {
    $line =~ s/\r?\n\z//;
    my (undef, $performance) = split /\|/, $line, 2;
    my @items = Monitoring::Plugin::Performance->parse_perfstring($performance // "");
    print "unparsed\n" unless @items;
    for my $item (@items) {
        my @fields = ($item->label, $item->value, $item->uom, $item->warning, $item->critical, $item->min,
                      $item->max, $item->threshold->get_status($item->value));
        print join("\t", map { defined $_ ? $_ : "" } @fields), "\n";
    }
}
