program ValInt;
{ Val of integers with the peer's prefixes ($, 0x, & and %) and its
  treatment of values beyond LONGINT (taken modulo 2^32). }
var
  n, code: LONGINT;
begin
  val('4294967295', n, code); writeln(n, ' ', code);
  val('4294967296', n, code); writeln(code);
  val('%101', n, code); writeln(n, ' ', code);
  val('&17', n, code); writeln(n, ' ', code);
  val('-$10', n, code); writeln(n, ' ', code);
  val('$FFFFFFFF', n, code); writeln(n, ' ', code);
  val('-2147483649', n, code); writeln(code);
end.
