program numfmt;
{ int64, write formats, reals, bit ops, nested routines, open arrays, str/val }
type
  TMatrix = array[1..3, 1..3] of longint;
  TVec = array[1..3] of real;
var
  i64, j64: int64;

  r, r2: real;
  d: double;
  i, code: integer;
  l: longint;
  s: string;
  m, m2: TMatrix;
  c: cardinal;
  bb: boolean;

function Power(b: int64; e: integer): int64;
var r: int64;
begin
  r := 1;
  while e > 0 do
  begin
    if odd(e) then r := r * b;
    b := b * b;
    e := e shr 1;
  end;
  Power := r;
end;

function Sum(const a: array of longint): longint;
var i: integer; s: longint;
begin
  s := 0;
  for i := Low(a) to High(a) do s := s + a[i];
  Sum := s;
end;

procedure MatMul(const a, b: TMatrix; var c: TMatrix);
var i, j, k: integer;
begin
  for i := 1 to 3 do
    for j := 1 to 3 do
    begin
      c[i, j] := 0;
      for k := 1 to 3 do c[i, j] := c[i, j] + a[i, k] * b[k, j];
    end;
end;

function Outer(n: integer): integer;
var acc: integer;
  procedure Inner(k: integer);
    procedure Deepest;
    begin
      acc := acc + k * n;
    end;
  begin
    if k > 0 then begin Deepest; Inner(k - 1) end;
  end;
begin
  acc := 0;
  Inner(n);
  Outer := acc;
end;

function Gcd(a, b: longint): longint;
begin
  if b = 0 then Gcd := a else Gcd := Gcd(b, a mod b);
end;

function BinStr(x: longint; w: integer): string;
var s: string; i: integer;
begin
  s := '';
  for i := w - 1 downto 0 do
    if (x shr i) and 1 = 1 then s := s + '1' else s := s + '0';
  BinStr := s;
end;

function HexStr2(x: longint): string;
const digits: array[0..15] of char = '0123456789ABCDEF';
var s: string; i: integer;
begin
  s := '';
  for i := 7 downto 0 do s := s + digits[(x shr (i * 4)) and 15];
  HexStr2 := s;
end;

begin
  i64 := Power(3, 39);
  writeln(i64);
  j64 := -i64 div 1000;
  writeln(j64, ' ', i64 mod 1000000007, ' ', i64 > 1000000000);
  i64 := $7FFFFFFF; i64 := i64 * 4 + 3; writeln(i64, ' ', i64 shr 3, ' ', i64 and $FF);

  for i := 1 to 3 do for code := 1 to 3 do m[i, code] := i * code; writeln(Sum(m[2]), ' ', Sum(m[3]));
  for i := 1 to 3 do for code := 1 to 3 do m[i, code] := i + code * 2;
  MatMul(m, m, m2);
  for i := 1 to 3 do
  begin
    for code := 1 to 3 do write(m2[i, code]:6);
    writeln;
  end;
  writeln(Outer(5), ' ', Gcd(1071, 462));
  r := 3.14159;
  writeln(r:10:3, r:0:2, ' ', r:8:0);
  r2 := -0.5; writeln(r2:6:2);
  r := 1 / 3; writeln(r:12:8);
  d := Sqrt(2); writeln(d:10:6, ' ', Trunc(d * 1000));
  writeln(Round(123.456 * 10) / 10:8:1);
  Str(12345, s); writeln(s, Length(s));
  Str(-42:6, s); writeln('[', s, ']');
  Str(2.75:6:2, s); writeln('[', s, ']');
  Val('1234', l, code); writeln(l, ' ', code);
  Val('12x4', l, code); writeln(l, ' ', code);
  Val('-77', i, code); writeln(i, ' ', code);
  Val('3.5', r, code); writeln(r:4:1, ' ', code);
  writeln(BinStr(37, 8), ' ', HexStr2(48879), ' ', HexStr2(-1));
  l := $F0F0; writeln(l and $FF, ' ', l or 1, ' ', l xor $FFFF, ' ', not l, ' ', l shl 4);
  c := 4000000000; writeln(c, ' ', c div 3, ' ', c > 2000000000);
  l := -17; writeln(l div 4, ' ', l mod 4, ' ', abs(l) shr 2, ' ', abs(l));
  bb := (l < 0) and (c > 0) or not true;
  writeln(bb, ' ', not bb, ' ', bb xor true);
  writeln('|', 'abc':6, '|', 'abc':2, '|', 42:1, '|', -1:5, '|');
  writeln(High(longint), ' ', Low(longint), ' ', High(int64));
  writeln(MaxLongint div 2);
end.
