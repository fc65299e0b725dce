unit FinB;

interface

uses FinA;

procedure Fail(kind: LONGINT);

implementation

procedure Fail(kind: LONGINT);
var
  z: LONGINT;
begin
  z := 0;
  Say('failing');
  if kind = 1 then Halt(4);
  if kind = 2 then WriteLn(kind div z);
  if kind = 3 then RunError(77);
end;

begin
  WriteLn('B init');
end
POSTLUDE
begin
  WriteLn('B done');
end.
