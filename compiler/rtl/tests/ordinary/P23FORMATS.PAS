program P23Formats;
{ Write with widths: integers, strings, characters, booleans, reals in
  the fixed form. }
var
  i: LONGINT;
  r: REAL;
begin
  for i := 1 to 4 do
    WriteLn(i:3, i * i:5, i * i * i:7);
  WriteLn('[', 'abc':6, ']', '[', 'abc':2, ']', '[', 'x':1, ']');
  WriteLn('[', True:6, ']', '[', False:2, ']');
  WriteLn('[', -123:8, ']', '[', -123:1, ']');
  r := 3.14159;
  WriteLn(r:0:2, ' ', r:8:3, ' ', r:0:0, ' ', -r:7:1);
  r := 2.5;
  WriteLn(r:0:0, ' ', 1.5:0:0, ' ', 0.125:0:2, ' ', 100.0:0:1);
  WriteLn(1234567.891:0:3);
  WriteLn(0.0:5:2, ' ', 1e-3:0:5);
end.
