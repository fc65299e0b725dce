program misc;
label 10, 20;
type
  TArr = array[1..5] of Integer;
  TRec = record a: Integer; b: string[5]; c: array[1..3] of Byte end;
const
  Primes: TArr = (2, 3, 5, 7, 11);
  Rec: TRec = (a: 7; b: 'abc'; c: (1, 2, 3));
  Names: array[0..2] of string[6] = ('zero', 'one', 'two');
var
  i, j, n: Integer;
  w: Word;
  b: Byte;
  sh: ShortInt;
  li: LongInt;
  ca: array[0..9] of Char;
  over: LongInt absolute li;
  s: string;
  found: Boolean;

function Find(x: Integer): Integer;
var k: Integer;
begin
  Find := -1;
  for k := 1 to 5 do if Primes[k] = x then begin Find := k; Exit end;
end;

begin
  WriteLn(Primes[3] + Primes[5], ' ', Rec.a, Rec.b, Rec.c[2], ' ', Names[2]);
  WriteLn(Find(7), ' ', Find(4));
  n := 0;
  for i := 1 to 10 do
  begin
    if i mod 3 = 0 then Continue;
    if i > 8 then Break;
    Inc(n, i);
  end;
  WriteLn(n);
  i := 0;
10:
  Inc(i);
  if i < 5 then goto 10;
  WriteLn(i);
  found := False;
  for i := 1 to 4 do
    for j := 1 to 4 do
      if (i * j = 6) and not found then begin found := True; WriteLn(i, ' ', j); goto 20 end;
20:
  w := 65535; Inc(w); WriteLn(w);
  b := 250; b := b + 10; WriteLn(b);
  sh := -128; WriteLn(sh, ' ', Abs(sh + 1));
  li := 123456; WriteLn(over, ' ', li shr 4, ' ', li and $FF, ' ', not li);
  for i := 0 to 9 do ca[i] := Chr(Ord('0') + i);
  s := ca; WriteLn(s, ' ', Length(s));
  s := 'abc';
  repeat s := s + s until Length(s) > 20;
  WriteLn(s, ' ', Length(s));
  WriteLn(Ord(High(Char)), ' ', Low(Integer) < 0, ' ', High(Byte), ' ', SizeOf(Rec.c), ' ', SizeOf(Rec.b));
  WriteLn(Succ('a'), Pred('z'), ' ', Ord(Succ(False)), ' ', Odd(7), ' ', Sqr(12));
  if ('abc' < 'abd') and ('b' > 'abc') and (s <> '') then WriteLn('strings compare');
end.
