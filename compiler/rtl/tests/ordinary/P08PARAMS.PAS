program P08Params;
{ Value, VAR and CONST parameters of simple and structured types. }
type
  TVec = record
    X, Y: LONGINT;
  end;
  TArr = array [1..5] of LONGINT;

procedure Swap(var a, b: LONGINT);
var
  t: LONGINT;
begin
  t := a; a := b; b := t;
end;

procedure Scale(var v: TVec; k: LONGINT);
begin
  v.X := v.X * k;
  v.Y := v.Y * k;
end;

function Len2(const v: TVec): LONGINT;
begin
  Len2 := v.X * v.X + v.Y * v.Y;
end;

function Sum(a: TArr): LONGINT;
var
  i, s: LONGINT;
begin
  s := 0;
  for i := 1 to 5 do
  begin
    s := s + a[i];
    a[i] := 0;
  end;
  Sum := s;
end;

procedure Fill(var a: TArr);
var
  i: LONGINT;
begin
  for i := 1 to 5 do
    a[i] := i * i;
end;

procedure Greet(const s: STRING; n: LONGINT);
begin
  WriteLn(s, ' x', n);
end;

var
  p, q: LONGINT;
  v: TVec;
  a: TArr;
begin
  p := 1; q := 2;
  Swap(p, q);
  WriteLn(p, ' ', q);
  v.X := 3; v.Y := 4;
  Scale(v, 2);
  WriteLn(v.X, ' ', v.Y, ' ', Len2(v));
  Fill(a);
  WriteLn(Sum(a), ' ', a[5]);
  Greet('hello', 3);
end.
