program SetOps;
{ Sets of small ranges, of characters, of bytes and of enumerations:
  union, difference, intersection, comparisons between different ranges,
  membership with variables, Include and Exclude, constructors with
  variable bounds. }
type
  TDigit = 0..9;
  THigh = 200..250;
var
  l1, l2: set of CHAR;
  d: set of TDigit;
  h: set of THigh;
  b: set of BYTE;
  c: CHAR;
  i, lo, hi: LONGINT;

procedure ShowBytes(const s: STRING);
begin
  Write(s, ':');
end;

begin
  l1 := ['a'..'f', 'x'];
  l2 := ['d'..'k'];
  for c := 'a' to 'z' do if c in l1 + l2 then Write(c);
  WriteLn;
  for c := 'a' to 'z' do if c in l1 - l2 then Write(c);
  WriteLn;
  for c := 'a' to 'z' do if c in l1 * l2 then Write(c);
  WriteLn;
  WriteLn(l1 = l2, ' ', l1 <> l2, ' ', ['d', 'e'] <= l1, ' ', l1 >= ['a'..'g']);
  d := [1, 3, 5, 7, 9];
  lo := 2; hi := 6;
  b := [lo..hi, 100, hi * 10];
  for i := 0 to 255 do if i in b then Write(i, ' ');
  WriteLn;
  b := b + [0..9] - d;
  for i := 0 to 255 do if i in b then Write(i, ' ');
  WriteLn;
  h := [210, 220..225, 250];
  Include(h, 201);
  Exclude(h, 222);
  for i := 200 to 250 do if i in h then Write(i, ' ');
  WriteLn;
  b := [];
  for i := 0 to 20 do if i mod 3 = 0 then Include(b, i);
  for i := 0 to 20 do if i in b then Write(i, ' ');
  WriteLn;
  WriteLn([1, 2] = [2, 1], ' ', [] = d - d, ' ', [5] <= d, ' ', d <= [0..9]);
  i := 300;
  WriteLn(i in b, ' ', -1 in b);
end.
