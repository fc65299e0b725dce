program P10Arrays;
{ One- and two-dimensional arrays, arrays of records, array assignment. }
type
  TRow = array [0..3] of LONGINT;
  TMat = array [1..3, 1..3] of LONGINT;
var
  a: array [-2..2] of LONGINT;
  m, n: TMat;
  r, t: TRow;
  i, j, k: LONGINT;
  chars: array ['a'..'e'] of LONGINT;
  c: CHAR;
begin
  for i := -2 to 2 do a[i] := i * i;
  for i := -2 to 2 do Write(a[i], ' ');
  WriteLn;
  for i := 1 to 3 do
    for j := 1 to 3 do
      m[i, j] := i * 10 + j;
  for i := 1 to 3 do
    for j := 1 to 3 do
    begin
      n[i][j] := 0;
      for k := 1 to 3 do
        n[i][j] := n[i][j] + m[i, k] * m[k, j];
    end;
  for i := 1 to 3 do
  begin
    for j := 1 to 3 do Write(n[i, j]:6);
    WriteLn;
  end;
  for i := 0 to 3 do r[i] := 3 - i;
  t := r;
  r[0] := 99;
  WriteLn(t[0], ' ', r[0], ' ', t[3]);
  for c := 'a' to 'e' do chars[c] := Ord(c) - Ord('a');
  WriteLn(chars['c'], ' ', chars['e']);
end.
