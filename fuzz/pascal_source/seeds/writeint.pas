program WriteInt;

{ Integers, widths, characters, strings and booleans through Write and WriteLn. }

var
  i, sum: LONGINT;
  d: DWORD;
  n: LONGINT;
  c: CHAR;

begin
  n := 0;
  WriteLn(n);
  n := 7;
  WriteLn(n);
  WriteLn(-n);
  n := 2147483647;
  WriteLn(n);
  n := -n - 1;
  WriteLn(n);
  d := 4294967295;
  WriteLn(d);
  c := 'x';
  Write('[', 42:5, '][', -42:2, '][', 'ab', '][', 'ab':4, '][', c:3, '][', c:0, ']');
  WriteLn;
  WriteLn(TRUE, ' ', FALSE);
  sum := 0;
  for i := 1 to 5 do
    sum := sum + i;
  WriteLn('sum=', sum);
end.
