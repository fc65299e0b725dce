program openarr;
{ open arrays passed along, nested access, arrays of records and strings }
type
  TItem = record key: integer; name: string[8] end;
var
  ints: array[1..8] of integer;
  longs: array[0..4] of longint;
  items: array[1..4] of TItem;
  names: array[1..5] of string;
  chars: array[1..6] of char;
  reals: array[1..3] of real;
  i: integer;

function Total(const a: array of integer): longint;
var s: longint; i: integer;
begin
  s := 0;
  for i := 0 to High(a) do s := s + a[i];
  Total := s;
end;

function Avg(const a: array of integer): real;
begin
  if High(a) < 0 then Avg := 0 else Avg := Total(a) / (High(a) + 1);
end;

procedure Scale(var a: array of integer; k: integer);
  procedure One(i: integer);
  begin
    a[i] := a[i] * k;
  end;
var i: integer;
begin
  for i := Low(a) to High(a) do One(i);
end;

procedure Reverse(var a: array of integer);
var i, t: integer;
begin
  for i := 0 to (High(a) - 1) div 2 do
  begin t := a[i]; a[i] := a[High(a) - i]; a[High(a) - i] := t end;
end;

function MaxLong(const a: array of longint): longint;
var m: longint; i: integer;
  procedure Check(v: longint);
  begin if v > m then m := v end;
begin
  m := a[0];
  for i := 1 to High(a) do Check(a[i]);
  MaxLong := m;
end;

procedure SortItems(var a: array of TItem);
var i, j: integer; t: TItem;
begin
  for i := 0 to High(a) - 1 do
    for j := i + 1 to High(a) do
      if a[j].key < a[i].key then begin t := a[i]; a[i] := a[j]; a[j] := t end;
end;

function JoinNames(const a: array of string; const sep: string): string;
var s: string; i: integer;
begin
  s := '';
  for i := 0 to High(a) do
  begin
    if i > 0 then s := s + sep;
    s := s + a[i];
  end;
  JoinNames := s;
end;

function CountChar(const a: array of char; c: char): integer;
var i, n: integer;
begin
  n := 0;
  for i := 0 to High(a) do if a[i] = c then inc(n);
  CountChar := n;
end;

function SumReal(const a: array of real): real;
var s: real; i: integer;
begin
  s := 0;
  for i := 0 to High(a) do s := s + a[i];
  SumReal := s;
end;

procedure Fill(var a: array of integer; start: integer);
var i: integer;
begin
  for i := 0 to High(a) do a[i] := start + i;
end;

procedure Outer(var a: array of integer);
  procedure Middle;
    procedure Inner;
    begin
      Scale(a, 2);
      writeln('inner total ', Total(a), ' high ', High(a));
    end;
  begin
    Inner;
  end;
begin
  Middle;
end;

begin
  for i := 1 to 8 do ints[i] := i * i - 10;
  writeln(Total(ints), ' ', Avg(ints):0:3);
  Scale(ints, 3);
  for i := 1 to 8 do write(ints[i], ' ');
  writeln;
  Reverse(ints);
  for i := 1 to 8 do write(ints[i], ' ');
  writeln;
  Outer(ints);
  for i := 1 to 8 do write(ints[i], ' ');
  writeln;
  for i := 0 to 4 do longs[i] := (i * 37) mod 11 * 1000000;
  writeln(MaxLong(longs));
  items[1].key := 9; items[1].name := 'nine';
  items[2].key := 2; items[2].name := 'two';
  items[3].key := 7; items[3].name := 'seven';
  items[4].key := 1; items[4].name := 'one';
  SortItems(items);
  for i := 1 to 4 do write(items[i].key, items[i].name, ' ');
  writeln;
  names[1] := 'ab'; names[2] := 'cd'; names[3] := ''; names[4] := 'efg'; names[5] := 'h';
  writeln(JoinNames(names, ', '));
  chars[1] := 'a'; chars[2] := 'b'; chars[3] := 'a'; chars[4] := 'c'; chars[5] := 'a'; chars[6] := 'd';
  writeln(CountChar(chars, 'a'), CountChar('banana', 'a'), CountChar(chars, 'z'));
  reals[1] := 1.5; reals[2] := 2.25; reals[3] := -0.75;
  writeln(SumReal(reals):0:2);
  Fill(ints, 100);
  writeln(Total(ints));
end.
