program P43BigNum;
{ Arbitrary precision with digit arrays: 50!, powers of two, Fibonacci. }
const
  Digits = 120;
type
  TBig = record
    Len: LONGINT;
    D: array [1..Digits] of LONGINT;
  end;

procedure SetSmall(var b: TBig; v: LONGINT);
begin
  b.Len := 0;
  repeat
    b.Len := b.Len + 1;
    b.D[b.Len] := v mod 10;
    v := v div 10;
  until v = 0;
end;

procedure MulSmall(var b: TBig; m: LONGINT);
var
  i, carry, t: LONGINT;
begin
  carry := 0;
  for i := 1 to b.Len do
  begin
    t := b.D[i] * m + carry;
    b.D[i] := t mod 10;
    carry := t div 10;
  end;
  while carry > 0 do
  begin
    b.Len := b.Len + 1;
    b.D[b.Len] := carry mod 10;
    carry := carry div 10;
  end;
end;

procedure Add(const a, b: TBig; var c: TBig);
var
  i, carry, x, y, n: LONGINT;
begin
  n := a.Len;
  if b.Len > n then n := b.Len;
  carry := 0;
  for i := 1 to n do
  begin
    if i <= a.Len then x := a.D[i] else x := 0;
    if i <= b.Len then y := b.D[i] else y := 0;
    c.D[i] := (x + y + carry) mod 10;
    carry := (x + y + carry) div 10;
  end;
  c.Len := n;
  if carry > 0 then
  begin
    c.Len := n + 1;
    c.D[c.Len] := carry;
  end;
end;

procedure Print(const b: TBig);
var
  i: LONGINT;
begin
  for i := b.Len downto 1 do Write(b.D[i]);
  WriteLn;
end;

var
  f, a, b, c: TBig;
  i: LONGINT;
begin
  SetSmall(f, 1);
  for i := 2 to 50 do MulSmall(f, i);
  Print(f);
  SetSmall(f, 1);
  for i := 1 to 100 do MulSmall(f, 2);
  Print(f);
  SetSmall(a, 0); SetSmall(b, 1);
  for i := 1 to 150 do
  begin
    Add(a, b, c);
    a := b;
    b := c;
  end;
  Print(a);
end.
