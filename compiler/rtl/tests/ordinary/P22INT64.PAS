program P22Int64;
{ 64-bit integers: arithmetic, comparisons, conversions, loops. }
var
  a, b, c: INT64;
  i: LONGINT;
  f: INT64;
begin
  a := 1000000;
  b := a * a;
  WriteLn(b);
  c := b * 1000 + 123;
  WriteLn(c);
  WriteLn(c div 7, ' ', c mod 7);
  WriteLn(-c, ' ', Abs(-c));
  WriteLn(c > b, ' ', b = a * a, ' ', a < 0);
  f := 1;
  for i := 1 to 20 do
    f := f * i;
  WriteLn('20! = ', f);
  a := $7FFFFFFF;
  a := a + 1;
  WriteLn(a);
  i := 12345;
  a := i;
  WriteLn(a * a * a);
  b := -5;
  WriteLn(b div 2, ' ', b mod 2, ' ', b * b);
  a := 1;
  a := a shl 40;
  WriteLn(a, ' ', a shr 38);
end.
