program casts;
{ bit twiddling, casts, absolute, Lo/Hi/Swap, exit from the program }
type
  TFlag = (f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15,
           f16, f17, f18, f19, f20, f21, f22, f23, f24, f25, f26, f27, f28, f29, f30, f31,
           f32, f33, f34, f35, f36, f37, f38, f39);
  TFlags = set of TFlag;
  TBytes4 = array[0..3] of byte;
var
  l: longint;
  bytes: TBytes4 absolute l;
  w: word;
  d: dword;
  fl: TFlags;
  f: TFlag;
  i, n: integer;
  b: boolean;
  c: char;
  crc: dword;
  s: string;

function PopCount(x: dword): integer;
var n: integer;
begin
  n := 0;
  while x <> 0 do begin n := n + integer(x and 1); x := x shr 1 end;
  PopCount := n;
end;

function RotL(x: dword; k: integer): dword;
begin
  RotL := (x shl k) or (x shr (32 - k));
end;

function Crc32(const s: string): dword;
var c: dword; i, k: integer;
begin
  c := $FFFFFFFF;
  for i := 1 to Length(s) do
  begin
    c := c xor Ord(s[i]);
    for k := 1 to 8 do
      if c and 1 <> 0 then c := (c shr 1) xor $EDB88320 else c := c shr 1;
  end;
  Crc32 := not c;
end;

function Gray(x: word): word;
begin Gray := x xor (x shr 1) end;

begin
  l := $11223344;
  writeln(bytes[0], ' ', bytes[1], ' ', bytes[2], ' ', bytes[3]);
  bytes[3] := $7F;
  writeln(l);
  w := $ABCD;
  writeln(Lo(w), ' ', Hi(w), ' ', Swap(w));
  d := $80000000;
  writeln(d, ' ', d shr 31, ' ', PopCount(d - 1), ' ', PopCount($F0F0F0F0));
  writeln(RotL($12345678, 8), ' ', RotL(1, 31));
  crc := Crc32('The quick brown fox jumps over the lazy dog');
  writeln(crc, ' ', crc and $FFFF, ' ', crc > $7FFFFFFF);
  fl := [f1, f3, f31, f32, f39];
  n := 0;
  for f := f0 to f39 do if f in fl then begin write(Ord(f), ' '); inc(n) end;
  writeln(n);
  fl := fl + [f10..f20] - [f15];
  n := 0;
  for f := f0 to f39 do if f in fl then inc(n);
  writeln(n, ' ', f15 in fl, ' ', f16 in fl);
  for i := 0 to 7 do write(Gray(i), ' ');
  writeln;
  b := Boolean(1); writeln(b, ' ', Ord(true), ' ', integer('A'), ' ', char(97), ' ', Ord(c) >= 0);
  l := -1;
  writeln(dword(l), ' ', word(l), ' ', byte(l), ' ', shortint(200), ' ', smallint(40000));
  w := 65535; l := w; writeln(l + 1);
  writeln(byte(-1), ' ', word(-1), ' ', byte(300), ' ', shortint(255), ' ', smallint(65535), ' ', integer(byte(-2)));
  b := boolean(256); c := char(321); writeln(b, ' ', c, ' ', Ord(char(-191)));
  d := 3000000000; writeln(d div 1000, ' ', d mod 1000, ' ', d + 1000000000);
  l := 1 shl 30; writeln(l, ' ', l shl 1, ' ', (l shl 1) div 2);
  writeln(not 0, ' ', not dword(0), ' ', 5 and not 1, ' ', -8 shl 2);
  s := '';
  for i := 1 to 3 do
  begin
    if i = 3 then
    begin
      writeln('leaving ', s);
      exit;
    end;
    s := s + 'x';
  end;
  writeln('never');
end.
