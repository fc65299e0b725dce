program SetRanges;
{ Sets over different ranges mixed: union, conversion by assignment,
  comparisons of disjoint and overlapping byte ranges, large ranges. }
type
  TBig = 0..99;
  TSmall = 10..20;
  THi = 200..210;
var
  a: set of TBig;
  b: set of TSmall;
  c: set of byte;
  h: set of THi;
  i: longint;
begin
  a := [1, 50, 99];
  b := [10, 15, 20];
  c := a + b;
  for i := 0 to 255 do if i in c then write(i, ' ');
  writeln;
  c := b;
  for i := 0 to 255 do if i in c then write(i, ' ');
  writeln;
  a := [15];
  writeln(a <= b, ' ', b <= a, ' ', a * b = [15], ' ', b - a = [10, 20]);
  h := [205];
  writeln(h = [], ' ', h <> [], ' ', c * [0..9] = [], ' ', [205] <= h);
  c := [0..255] - [1..254];
  for i := 0 to 255 do if i in c then write(i, ' ');
  writeln;
  a := [];
  for i := 0 to 99 do if i mod 7 = 0 then a := a + [i];
  for i := 0 to 99 do if i in a then write(i, ' ');
  writeln;
end.
