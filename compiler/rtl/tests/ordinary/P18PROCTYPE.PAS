program P18ProcType;
{ Procedural types: variables, parameters, arrays of functions. }
type
  TFunc = function(x: LONGINT): LONGINT;
  TProc = procedure(const s: STRING);

function Square(x: LONGINT): LONGINT;
begin
  Square := x * x;
end;

function Negate(x: LONGINT): LONGINT;
begin
  Negate := -x;
end;

function Twice(x: LONGINT): LONGINT;
begin
  Twice := 2 * x;
end;

procedure Shout(const s: STRING);
begin
  WriteLn(s, '!');
end;

procedure Apply(f: TFunc; n: LONGINT);
var
  i: LONGINT;
begin
  for i := 1 to n do
    Write(f(i), ' ');
  WriteLn;
end;

var
  f: TFunc;
  p: TProc;
  table: array [1..3] of TFunc;
  i: LONGINT;
begin
  f := Square;
  WriteLn(f(7));
  Apply(Negate, 4);
  Apply(Square, 5);
  table[1] := Square; table[2] := Negate; table[3] := Twice;
  for i := 1 to 3 do
    Write(table[i](10), ' ');
  WriteLn;
  p := Shout;
  p('hey');
  f := Twice;
  WriteLn(f(f(3)));
end.
