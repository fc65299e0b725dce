program Int64Ops;
{ INT64: arithmetic near the limits, DIV and MOD with signs, shifts,
  bit operations, comparisons, conversions, Str and Val, Inc and Dec, FOR
  with an INT64 control variable. }
var
  a, b, c: INT64;
  i: LONGINT;
  s: STRING;
  code: LONGINT;
begin
  a := 9223372036854775807;
  WriteLn(a);
  b := -a - 1;
  WriteLn(b);
  c := 1234567890123;
  WriteLn(c div 1000, ' ', c mod 1000, ' ', -c div 1000, ' ', -c mod 1000);
  WriteLn(c * 3, ' ', c - a, ' ', c + c);
  WriteLn(c and $FFFF, ' ', c or 1, ' ', c xor c, ' ', not c);
  WriteLn(c shl 3, ' ', c shr 3);
  WriteLn(a > c, ' ', b < c, ' ', c = 1234567890123, ' ', c <> c, ' ', c >= c, ' ', c <= 0);
  i := 100000;
  a := INT64(i) * i;
  WriteLn(a);
  i := LONGINT(a div 7);
  WriteLn(i);
  Str(c, s);
  WriteLn(s, ' ', Length(s));
  Str(-c:20, s);
  WriteLn('[', s, ']');
  Val('-987654321012', a, code);
  WriteLn(a, ' ', code);
  Val('12a', a, code);
  WriteLn(code);
  a := 0;
  for i := 1 to 100 do
    a := a + INT64(i) * 1000000000;
  WriteLn(a);
  Inc(a); WriteLn(a);
  Dec(a, 10); WriteLn(a);
  { FOR with an INT64 control variable, bounds beyond LONGINT }
  c := 0;
  b := 4294967296;
  for a := b - 2 to b + 2 do
    c := c + a;
  WriteLn(c);
  for a := 3 downto -3 do
  begin
    if a = 0 then Continue;
    if a = -2 then Break;
    Write(a, ' ');
  end;
  WriteLn;
  for a := 5 to 4 do WriteLn('never');
end.
