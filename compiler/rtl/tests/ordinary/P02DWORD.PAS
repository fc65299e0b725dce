program P02Dword;
{ Unsigned 32-bit arithmetic and bit operations. }
var
  d, e: DWORD;
  x: LONGINT;
  i: LONGINT;
begin
  d := 4000000000;
  WriteLn(d);
  e := d div 3;
  WriteLn(e, ' ', d mod 7);
  d := $FFFFFFFF;
  WriteLn(d, ' ', d shr 4, ' ', d and $F0F0);
  x := $12345678;
  WriteLn(x shl 4, ' ', x shr 8, ' ', x and $FF, ' ', x or 1, ' ', x xor x);
  WriteLn(not 0, ' ', (not x) and $FFFF);
  d := 1;
  for i := 1 to 31 do
    d := d * 2;
  WriteLn(d);
  WriteLn(d > 1000, ' ', d div 1000000);
end.
