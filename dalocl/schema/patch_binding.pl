#!/usr/bin/perl
# Post-processes a binding that soapcpp2 2.8.124 generates (options -2 -n -p<prefix> -t -z2) so that it
# reads and writes its interface as the peers expect: the device interface (schema prefix tamsu, the
# default) or the daemon's vorncore service. Each edit must match exactly the number of places given
# for that binding below; any other count means the generator or the schema header changed, and the
# build stops rather than produce a half-patched binding. An edit without a count for a binding is
# not made in it.
#
#   patch_binding.pl <prefix> <generated dir> <output dir> [<schema prefix>]
#
# writes the serializers (<prefix>C.cpp) and the type declarations (<prefix>Stub.h) edited, and copies
# the other generated files unchanged, so that the output directory holds the whole binding.
#
# Edits of the serializers:
#  P1  enumeration numbers outside the value list are refused only in strict mode (lax mode keeps
#      them, so that a newer peer with more values still reads; the handlers check the range). The
#      device interface's boolean keeps 0/1; the vorncore boolean is an enumeration like the others.
#  P2a an enumeration or boolean element with an empty body text is a conversion failure (SOAP_TYPE),
#      not SOAP_EMPTY.
#  P2b an enumeration or boolean element without a body (<status/>) leaves the value unchanged.
#  P3  record, array and element readers hand their expected xsi:type to the element matching, so a
#      record that carries another type is refused (SOAP_TYPE).
#  P4  (tamsu) in strict mode a record, an exactly-ten array or getCertificateStoreResponse that is
#      given as a reference to another element fails with SOAP_OCCURS too: nothing was read in place.
#      vorncore tests a record only where its content is read, as the generator does.
#  P5  the elements that follow a top-level value are read through the dispatcher under SOAP 1.2 as
#      well (forward references to them resolve; an unknown one fails the getter with SOAP_TAG_MISMATCH).
#  P6a the writing dispatcher writes nothing for a type id without an entry.
#  P6b (tamsu) a qualified name is written as element xsd:QName without xsi:type; vorncore writes it
#      like any other value, under the caller's tag with its xsi:type.
#  P7a/b the reading dispatcher knows _QName only by tag, tried after every other name.
#  P8a/b the writing and marking dispatchers ignore a null value of any type but the two string types.
#  P9  (tamsu) a fault detail's first child is read as typed content under any element name (not only
#      "fault"), so its type id and its value always go together.
# Edit of the type declarations:
#  P10 every enumeration (and the boolean) gets the fixed underlying type int: an enumeration value is
#      a 32-bit signed code, and lax mode stores codes outside the value list, which an enumeration
#      without a fixed type cannot hold.
use strict;
use warnings;

die "usage: $0 <prefix> <generated dir> <output dir> [<schema prefix>]\n" unless @ARGV == 3 || @ARGV == 4;
my ($prefix, $in_dir, $out_dir, $schema) = @ARGV;
$schema //= 'tamsu';

# Matches of every edit per binding.
my %counts = (
    tamsu => {
        'P1' => 45, 'P2a' => 46, 'P2b' => 46, 'P3' => 332, 'P4' => 101, 'P5' => 1, 'P6a' => 1, 'P6b' => 1,
        'P7a' => 1, 'P7b' => 1, 'P8a' => 1, 'P8b' => 1, 'P9' => 1, 'P10' => 46,
    },
    vorncore => {
        'P1' => 4, 'P2a' => 4, 'P2b' => 5, 'P3' => 47, 'P5' => 1, 'P6a' => 1,
        'P7a' => 1, 'P7b' => 1, 'P8a' => 1, 'P8b' => 1, 'P10' => 4,
    },
);
die "$0: no edit counts for the schema prefix $schema\n" unless $counts{$schema};

sub slurp {
    my ($path) = @_;
    open(my $fh, '<', $path) or die "$path: $!\n";
    my $text = do { local $/; <$fh> };
    close($fh);
    return $text;
}

sub spill {
    my ($path, $text) = @_;
    open(my $oh, '>', "$path.tmp") or die "$path.tmp: $!\n";
    print $oh $text;
    close($oh) or die "$path.tmp: $!\n";
    rename("$path.tmp", $path) or die "$path: $!\n";
}

my $src = slurp("$in_dir/${prefix}C.cpp");

my $failed = 0;
sub edit {
    my ($name, $pattern, $replace) = @_;
    my ($id) = $name =~ /^(\S+)/;
    my $expect = $counts{$schema}{$id};
    return unless defined $expect;
    my $n = 0;
    $src =~ s/$pattern/$n++; $replace->()/ge;
    if ($n != $expect) {
        print STDERR "patch $name: $n matches, expected $expect\n";
        $failed = 1;
    } else {
        print "patch $name: $n\n";
    }
}

edit('P1 enumeration range in strict mode only',
    qr/if \(soap_s2int\(soap, s, &n\) \|\| n < (-?\d+) \|\| n > (-?\d+)\)/,
    sub { "if (soap_s2int(soap, s, &n) || ((soap->mode & SOAP_XML_STRICT) && (n < $1 || n > $2)))" });

edit('P2a empty text is a type error',
    qr/else if \(!\*s\)\n\t\treturn soap->error = SOAP_EMPTY;/,
    sub { "else if (!*s)\n\t\treturn soap->error = SOAP_TYPE;" });

edit('P2b no body leaves the value',
    qr/(\ta = \(enum [^\n]*soap_id_enter[^\n]*\n\tif \(!a\)\n\t\treturn NULL;\n\tif \()\*soap->href != '#'\)/,
    sub { "$1soap->body && *soap->href != '#')" });

edit('P3 readers check the xsi:type',
    qr/(SOAP_FMAC4 soap_in_${schema}__\w+\(struct soap \*soap, const char \*tag, struct ${schema}__\w+ \*a, const char \*type\)\n\{\n(?:\t[^\n]*\n)*?\tif \(soap_element_begin_in\(soap, tag, 0, )NULL\)/,
    sub { "$1type)" });

edit('P4 strict references',
    qr/else if \(\(soap->mode & SOAP_XML_STRICT\) && \*soap->href != '#'\)/,
    sub { "else if (soap->mode & SOAP_XML_STRICT)" });

edit('P5 independent elements under SOAP 1.2',
    qr/\tif \(soap->version == 1\)\n\t\{\tfor \(;;\)\n\t\t\{\tif \(!soap_getelement\(soap, NULL, &t\)\)\n\t\t\t\tif \(\(soap->error && soap->error != SOAP_TAG_MISMATCH\) \|\| soap_ignore_element\(soap\)\)\n\t\t\t\t\tbreak;\n\t\t\}\n\t\}\n/,
    sub { "\tfor (;;)\n\t\tif (!soap_getelement(soap, NULL, &t))\n\t\t\tif (soap->error || soap_ignore_element(soap))\n\t\t\t\tbreak;\n" });

edit('P6a unknown type writes nothing',
    qr/return soap_element_empty\(soap, tag, 0, NULL\); \/\* unknown type to serialize \*\//,
    sub { "return SOAP_OK; /* no entry: nothing written */" });

edit('P6b QName element',
    qr/case SOAP_TYPE__QName:\n\t\treturn soap_out_string\(soap, tag, id, \(char\*const\*\)\(void\*\)&ptr, "xsd:QName"\);/,
    sub { "case SOAP_TYPE__QName:\n\t\treturn soap_out_string(soap, \"xsd:QName\", id, (char*const*)(void*)&ptr, NULL);" });

edit('P7a no QName identifier case',
    qr/\tcase SOAP_TYPE__QName:\n\t\{\tchar \*\*s;\n\t\ts = soap_in__QName\(soap, tag, NULL, "xsd:QName"\);\n\t\treturn s \? \*s : NULL;\n\t\}\n/,
    sub { "" });

edit('P7b QName last, by tag',
    qr/(\t\tif \(!soap_match_tag\(soap, t, "xsd:QName"\)\)\n\t\t\{[^}]*\}\n)(\t\tif \(!soap_match_tag\(soap, t, "xsd:string"\)\)\n\t\t\{[^}]*\}\n)\t\tt = soap->tag;\n/,
    sub { "$2\t\tt = soap->tag;\n$1" });

edit('P8a null value not written',
    qr/(soap_putelement\(struct soap \*soap, const void \*ptr, const char \*tag, int id, int type\)\n\{\t\(void\)tag;\n)/,
    sub { "$1\tif (!ptr && type != SOAP_TYPE_string && type != SOAP_TYPE__QName)\n\t\treturn SOAP_OK;\n" });

edit('P8b null value not marked',
    qr/(soap_markelement\(struct soap \*soap, const void \*ptr, int type\)\n\{\n\t\(void\)soap; \(void\)ptr; \(void\)type; \/\* appease -Wall -Werror \*\/\n)/,
    sub { "$1\tif (!ptr && type != SOAP_TYPE_string && type != SOAP_TYPE__QName)\n\t\treturn;\n" });

edit('P9 typed fault detail under any name',
    qr/\(a->fault = soap_getelement\(soap, "fault", &a->__type\)\)/,
    sub { "(a->fault = soap_getelement(soap, NULL, &a->__type))" });

my $serializers = $src;
$src = slurp("$in_dir/${prefix}Stub.h");
edit('P10 enumerations hold any 32-bit code',
    qr/^enum (\w+) \{$/m,
    sub { "enum $1 : int {" });

exit(1) if $failed;
mkdir($out_dir);
spill("$out_dir/${prefix}C.cpp", $serializers);
spill("$out_dir/${prefix}Stub.h", $src);
spill("$out_dir/${prefix}$_", slurp("$in_dir/${prefix}$_")) for ('H.h', 'Client.cpp', 'Server.cpp');
