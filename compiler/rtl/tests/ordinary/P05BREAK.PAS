program P05Break;
{ BREAK and CONTINUE in every kind of loop, EXIT from a function. }
var
  i, j: LONGINT;

function FirstDivisor(n: LONGINT): LONGINT;
var
  d: LONGINT;
begin
  FirstDivisor := n;
  for d := 2 to n - 1 do
    if n mod d = 0 then
    begin
      FirstDivisor := d;
      Exit;
    end;
end;

begin
  for i := 1 to 20 do
  begin
    if i mod 3 = 0 then Continue;
    if i > 14 then Break;
    Write(i, ' ');
  end;
  WriteLn;
  i := 0;
  while True do
  begin
    i := i + 1;
    if i = 5 then Continue;
    if i > 8 then Break;
    Write(i, ' ');
  end;
  WriteLn;
  i := 0;
  repeat
    i := i + 1;
    j := i * i;
    if j mod 2 = 0 then Continue;
    Write(j, ' ');
  until j > 50;
  WriteLn;
  WriteLn(FirstDivisor(91), ' ', FirstDivisor(97));
end.
